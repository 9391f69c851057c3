// TransActionCounter keeps one peer machine's connection and transaction
// statistics; incrData adds one to a count under dataLock. Thread-safe.
#pragma once

#include "thread/Semaphore.h"

class TransActionCounter {
 public:
  enum countType {
    TOTAL_CONNECTIONS = 0,
    FAILED_CONNECTIONS = 1,
    TOTAL_IN_TRANSACTIONS = 2,
    FAILED_IN_TRANSACTIONS = 3,
    TOTAL_OUT_TRANSACTIONS = 4,
    FAILED_OUT_TRANSACTIONS = 5
  };
  TransActionCounter() : dataLock(1, 0, Semaphore::SEM_DEFAULT) {}
  void incrData(countType which);
  int getData(countType which);

 private:
  Semaphore dataLock;
  int totalConnections = 0;
  int failedConnections = 0;
  int totalInboundTransactions = 0;
  int failedInboundTransactions = 0;
  int totalOutboundTransactions = 0;
  int failedOutboundTransactions = 0;
  int* slot(countType which);
};
