#include "fwork/ClusterRASLog.h"

#include <mutex>
#include <vector>

#include "config/CvCluster.h"
#include "fwork/RASModule.h"
#include "fwork/RASModuleTimer.h"
#include "fwork/RASMsg.h"
#include "net/LocalHost.h"
#include "util/Debug.h"

namespace {
// Replaced modules, kept for the life of the process (reachable, not leaked).
void retire(RASModule* old) {
  static std::mutex lock;
  static auto* retired = new std::vector<RASModule*>;
  std::lock_guard<std::mutex> g(lock);
  retired->push_back(old);
}
}  // namespace

bool install_cluster_ras_log(CvCluster& c, const char* file, RASModuleTimer* timer) {
  string dir = c.get_string(CV_VarCvClusterRASDirectory);
  if (dir.empty()) dir = c.get_log_directory();
  if (dir.empty()) return false;
  string path = dir + "/" + file;
  string interpreter = c.get_string(CV_VarRASInterpreter);
  auto* ras = new RASModule(path.c_str(), 10, 1000, "/usr/bin/cvrasmrg", interpreter.c_str(), "w");
  // The timer flushes the default module: it must not run while the old one
  // goes.
  if (timer) {
    timer->update_interval(0);
    timer->wait_till_inactive();
  }
  RASModule* old = RASModule::getDefRASModule();
  RASModule::setDefRASModule(ras);
  // Opens the log and marks the environment ready; without it no record
  // would ever be written.
  if (ras->processTraceFlags(c.get_string(CV_VarRASTraceFlags).c_str()) != 0)
    dprintfx(D_ALWAYS, "%s: cannot open the RAS log %s.\n", __PRETTY_FUNCTION__, path.c_str());
  ras->setEnable(true);
  if (old) {
    // A thread that took the old module before the change (a monitor timer
    // writing a record holds no Configuration lock) may still use it: it is
    // finalized, so a late write fails, and kept, never deleted.
    old->finalize();
    retire(old);
  }
  if (timer) {
    ras->setRASTimer(timer);
    timer->update_interval(10000);
  }
  return true;
}

void write_machine_ras_error(const char* event_id, const char* message, const char* subject, const char* node,
                             const char* program) {
  RASModule* ras = RASModule::getDefRASModule();
  if (!ras || !ras->isEnvEnabled()) return;
  RASMsg msg(RAS_INFO);
  msg.setMsgType(RAS_ERROR);
  msg.setEventId(event_id);
  msg.setMsg(message, node);
  msg.setSubject("%s", subject);
  msg.setNode(node);
  msg.setReporter("%s:%s", local_host_name().c_str(), program);
  ras->printBRISKMsg(&msg);
}
