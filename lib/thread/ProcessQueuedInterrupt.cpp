#include "thread/ProcessQueuedInterrupt.h"

#include "thread/ProcessMgr.h"

ProcessMgr* ProcessQueuedInterrupt::process_manager = nullptr;

int ProcessQueuedInterrupt::initial_code() {
  return process_manager ? process_manager->initial_code() : 0;
}
