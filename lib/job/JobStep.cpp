#include "job/JobStep.h"

#include "net/TransAction.h"

namespace {
thread_local TransAction* t_route_transaction = nullptr;
}  // namespace

TransAction* current_route_transaction() {
  return t_route_transaction;
}

TransAction* set_current_route_transaction(TransAction* t) {
  TransAction* old = t_route_transaction;
  t_route_transaction = t;
  return old;
}

int route_admits(Element* e) {
  return t_route_transaction ? t_route_transaction->enableRoute(e) : 1;
}
