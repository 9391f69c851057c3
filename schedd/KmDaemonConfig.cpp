// Configuration hooks of the scheduling daemon and its spool queues.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "FairShare/FairShare.h"
#include "config/CvCluster.h"
#include "fwork/CvUserCommand.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/RASModule.h"
#include "KmDaemon.h"
#include "FairShare/FairShareQueue.h"
#include "spool/JobQueue.h"
#include "spool/ReservationQueue.h"
#include "thread/LockTrace.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "util/CvError.h"
#include "util/Debug.h"

namespace {
// The queues are made with the spool's own mode whatever the umask is.
template <typename Queue>
Queue* make_queue(const string& spool, const char* next_key) {
  mode_t old = umask(0);
  auto* q = new Queue(spool.c_str(), 0x42, 0660, KmDaemon::setSpoolError);
  q->setNextIDKey(next_key);
  umask(old);
  return q;
}
}  // namespace

void KmDaemon::config() {
  // The tracker programs and the other children start through the process
  // manager, installed before any thread that starts one.
  static ProcessMgr manager;
  if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = &manager;
  if (!init_params()) {
    dprintfx(D_ALWAYS, "%s: cannot start without its configuration.\n", myName());
    exit(1);
  }
  // Without a spool directory named the queues and job files would land in
  // the root directory; a named one that cannot be used ends the daemon
  // when the spool is read back.
  if (!init_spool() && spoolDirectory().empty()) exit(1);
  if (FairShare::isOn()) dprintfx(D_FAIRSHARE, "FAIRSHARE: Schedd::config\n");
  if (CvError* e = createReservationQueue()) {
    dprintfx(D_ALWAYS, "RES: %s", e->text().c_str());
    delete e;
    exit(1);
  }
  if (CvError* e = createJobQueue()) {
    dprintfx(D_ALWAYS, "%s", e->text().c_str());
    delete e;
    exit(1);
  }
  if (CvError* e = createFairShareQueue()) {
    dprintfx(D_ALWAYS, "%s", e->text().c_str());
    delete e;
    exit(1);
  }
  dprintfx(D_ALWAYS, "************************************************\n");
  dprintfx(D_ALWAYS, "**          CORVA_SCHEDD STARTING UP          **\n");
  dprintfx(D_ALWAYS, "************************************************\n");
  dprintfx(D_ALWAYS, "\n");
}

void KmDaemon::do_init_params() {
  const char* sim = getenv("CV_SIMULATOR");
  if (sim && !strcmp(sim, "1")) {
    dprintfx(D_ALWAYS, "CV_SIMULATOR=1; running in simulator mode.\n");
    cv_simulator = 1;
  }
  CvConfig::print_SCHEDD_btree_info();
  initHistoryFiles();
  initEnergyFromDB();
  dprintfx(D_TRANSACTION, "%s: The energy function is %s\n", __PRETTY_FUNCTION__,
           energy_.isEnergyEnabled() ? "enabled" : "disabled");
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return;
  // Administrators are known by the authenticated user names of CORVA_ADMIN.
  CvUserCommand::setAdministrators(c->get_administrator_list());
  // A step's messages fan out as far as the configuration says; a step
  // already started keeps the fan-out of its start order.
  int fanout = HierarchicalCommunique::configuredFanout(c);
  HierarchicalCommunique::global_fanout = fanout;
  dprintfx(D_ALWAYS, "do_init_params: Set HIERARCHICAL_FANOUT to %d.\n", fanout);
  initRASLog();
}

void KmDaemon::initRASLog() {
  CvCluster* c = CvConfig::this_cluster;
  string dir = c->get_string(CV_VarCvClusterRASDirectory);
  if (dir.empty()) dir = c->get_log_directory();
  // Without either directory the log would land in the root directory.
  if (dir.empty()) return;
  string path = dir + "/SCHEDD.RAS";
  string interpreter = c->get_string(CV_VarRASInterpreter);
  auto* ras = new RASModule(path.c_str(), 10, 1000, "/usr/bin/cvrasmrg", interpreter.c_str(), "w");
  RASModule* old = RASModule::getDefRASModule();
  // The timer flushes the default module: it must not run while the old one
  // goes.
  int ras_interval = _ras_timer.interval;
  _ras_timer.update_interval(0);
  _ras_timer.wait_till_inactive();
  RASModule::setDefRASModule(ras);
  if (ras->processTraceFlags(c->get_string(CV_VarRASTraceFlags).c_str()) != 0)
    dprintfx(D_ALWAYS, "%s: cannot open the RAS log %s.\n", __PRETTY_FUNCTION__, path.c_str());
  ras->setRASTimer(&_ras_timer);
  if (old) {
    old->finalize();
    delete old;
  }
  if (ras_interval > 0) _ras_timer.update_interval(ras_interval);
}

CvError* KmDaemon::createReservationQueue() {
  reservationQueue = make_queue<ReservationQueue>(spoolDirectory(), "CvObject.Reservation.next");
  return nullptr;
}

CvError* KmDaemon::createJobQueue() {
  jobQueue = make_queue<JobQueue>(spoolDirectory(), "CvObject.Job.next");
  return nullptr;
}

CvError* KmDaemon::createFairShareQueue() {
  fairshareQueue = make_queue<FairShareQueue>(spoolDirectory(), "CvObject.FairShare.next");
  return nullptr;
}

// setSpoolError, the spool queues' error callback, is with the drain it
// asks for in KmDaemonControl.cpp.
