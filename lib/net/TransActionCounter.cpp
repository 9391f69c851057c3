/*
 * Maps an enum value to its counter in one place, so that adding and reading share the mapping and
 * differ in the lock mode they take.
 */
#include "net/TransActionCounter.h"

#include "thread/SemaphoreGuard.h"

int* TransActionCounter::slot(countType which) {
  switch (which) {
    case TOTAL_CONNECTIONS: return &totalConnections;
    case FAILED_CONNECTIONS: return &failedConnections;
    case TOTAL_IN_TRANSACTIONS: return &totalInboundTransactions;
    case FAILED_IN_TRANSACTIONS: return &failedInboundTransactions;
    case TOTAL_OUT_TRANSACTIONS: return &totalOutboundTransactions;
    case FAILED_OUT_TRANSACTIONS: return &failedOutboundTransactions;
  }
  // Reached only by a value outside the enum; incrData then changes nothing and getData answers 0.
  return nullptr;
}

void TransActionCounter::incrData(countType which) {
  int* p = slot(which);
  if (!p) return;
  SemaphoreGuard g(dataLock, SemaphoreGuard::WRITE);
  ++*p;
}

int TransActionCounter::getData(countType which) {
  int* p = slot(which);
  if (!p) return 0;
  SemaphoreGuard g(dataLock, SemaphoreGuard::READ);
  return *p;
}
