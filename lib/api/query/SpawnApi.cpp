#include "api/query/SpawnApi.h"

#include <unistd.h>

#include "api/query/TaskStartExchange.h"
#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/String.h"

namespace {
constexpr int kCommError = -2;
}  // namespace

int cv_spawn_mpich_task(const char* host, const char* step_id, const char* command, int io_flag) {
  if (!host || !step_id || !command) return -1;
  int port = task_start_startd_port();
  if (port <= 0) {
    dprintfx(D_FULLDEBUG, "%s: the task request to %s broke off: no execution daemon port is configured.\n",
             dprintf_command(), host);
    return kCommError;
  }
  return cv_spawn_mpich_task_at(host, port, step_id, command, io_flag);
}

int cv_spawn_mpich_task_at(const char* host, int port, const char* step_id, const char* command,
                           int io_flag) {
  if (!host || !step_id || !command) return -1;
  TaskStartRequest r;
  r.code = SpawnMpichParallelTaskCmd;
  r.step_id = step_id;
  r.knows_first = [](int first) { return first == 0 || first == 1; };
  r.command = [command, io_flag](CvStream& s, int first) {
    int manager = static_cast<int>(getppid());
    string text(command);
    int io = io_flag;
    return (first != 1 || s.route(manager)) && s.route(text) && s.route(io);
  };
  int rc = task_start_exchange(host, port, r);
  return rc == kTaskStartBrokeOff ? kCommError : rc;
}

void cv_spawn_mpich_error(const char* text) {
  if (text) dprintfx(D_FULLDEBUG, "%s", text);
}
