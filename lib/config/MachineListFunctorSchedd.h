// MachineListFunctorSchedd collects the machines a machine-group traversal
// visits into a query reply's machine list (queryList), in visiting order.
// The list's own policy decides whether it takes references. Not
// thread-safe: the traversal calls it under the group's lock.
#pragma once

#include "config/CvMachine.h"
#include "sdo/ContextList.h"

class MachineListFunctorSchedd {
 public:
  explicit MachineListFunctorSchedd(ContextList<CvMachine>* list) : queryList(list) {}
  // Appends m (the list runs actionOnInsert and, when it counts references,
  // takes one labelled with its insert function's name).
  void operator()(CvMachine* m) {
    ContextList<CvMachine>::cursor_t c = nullptr;
    queryList->insert_last(m, c);
  }
  ContextList<CvMachine>* queryList;
};
