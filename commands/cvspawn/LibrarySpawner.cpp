#include "LibrarySpawner.h"

#include <memory>

#include "api/common/ApiProcess.h"
#include "api/common/SpawnSSHDOutboundTransaction.h"
#include "api/query/SpawnApi.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
constexpr int kDrainMs = 120000;
}  // namespace

int spawn_sshd(const char* hostname, const char* step_id) {
  std::unique_ptr<ApiProcess> process;
  try {
    process = std::make_unique<ApiProcess>();
    process->config();
  } catch (CvError* e) {
    delete e;
    return -5;
  }
  if (!process->config_complete || !CvConfig::this_cluster) return -5;
  if (!step_id || !*step_id) return -1;
  if (!hostname) return -3;
  int port = CvConfig::this_cluster->get_startd_stream_port();

  // The queue's worker writes the answer; should the worker outlive the
  // wait, the int stays where it can write it.
  int* result = new int(-2);
  Ref<OutboundTransAction> order(new SpawnSSHDOutboundTransaction(string(step_id), result), "spawn_sshd");
  // The constructor's reference is the handle's.
  auto queue = Ref<MachineQueue>::adopt(new MachineQueue(hostname, port, SockStream, AfInet), nullptr);
  {
    auto machine = Ref<Machine>::adopt(Machine::get_machine(hostname), "spawn_sshd");
    queue->setMachine(machine.get());
  }
  bool drained = queue->enQueue(order.get()) && queue->drainQueue(kDrainMs) == 1;
  queue->shutdown();
  if (!drained) {
    dprintfx(D_ALWAYS, "%s: the sshd request to %s got no answer in time.\n", dprintf_command(), hostname);
    return -2;
  }
  int answer = *result;
  delete result;
  return answer;
}

int LibrarySpawner::task(const char* host, const char* step_id, const char* command, int io_flag) {
  return cv_spawn_mpich_task(host, step_id, command, io_flag);
}

int LibrarySpawner::sshd(const char* host, const char* step_id) {
  return spawn_sshd(host, step_id);
}

void LibrarySpawner::error(const char* text) {
  cv_spawn_mpich_error(text);
}
