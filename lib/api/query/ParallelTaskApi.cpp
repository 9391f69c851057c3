#include "api/query/ParallelTaskApi.h"

#include "api/query/TaskStartExchange.h"
#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/String.h"

int cv_start_parallel_tasks(const char* host, const char* step_id, const char* command) {
  if (!host || !step_id || !command) return -1;
  int port = task_start_startd_port();
  if (port <= 0) {
    dprintfx(D_FULLDEBUG, "%s: the task request to %s broke off: no execution daemon port is configured.\n",
             dprintf_command(), host);
    return CV_PARALLEL_START_BROKE_OFF;
  }
  return cv_start_parallel_tasks_at(host, port, step_id, command);
}

int cv_start_parallel_tasks_at(const char* host, int port, const char* step_id, const char* command) {
  if (!host || !step_id || !command) return -1;
  TaskStartRequest r;
  r.code = SpawnParallelTaskManagerCmd;
  r.step_id = step_id;
  r.knows_first = [](int first) { return first == 0; };
  r.command = [command](CvStream& s, int) {
    string text(command);
    return s.route(text) != 0;
  };
  int rc = task_start_exchange(host, port, r);
  return rc == kTaskStartBrokeOff ? CV_PARALLEL_START_BROKE_OFF : rc;
}
