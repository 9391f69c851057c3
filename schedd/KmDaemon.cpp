#include "schedd/KmDaemon.h"

#include "FairShare/FairShareHashtable.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/HierarchicalMessageIn.h"
#include "reservation/Reservation.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

KmDaemon* KmDaemon::theKmDaemon = nullptr;

int KmDaemon::reservation_id_compare(void* a, void* b) {
  const string& x = static_cast<Reservation*>(a)->id();
  const string& y = static_cast<Reservation*>(b)->id();
  return strcmpx(x.c_str(), y.c_str());
}

KmDaemon::KmDaemon(int)
    : globalScheddTreeLock(1, 0, Semaphore::SEM_DEFAULT),
      globalScheddReservationTreeLock(1, 0, Semaphore::SEM_DEFAULT),
      count_lock(1, 0, Semaphore::SEM_DEFAULT),
      ckpt_cleanup_lock(1, 0, Semaphore::SEM_DEFAULT),
      globalScheddReservationTree(reservation_id_compare),
      globalScheddReservationTreePath(globalScheddReservationTree),
      spoolErrorLock(1, 0, Semaphore::SEM_DEFAULT),
      indexST_lock(1, 0, Semaphore::SEM_DEFAULT),
      sendResetCM_lock(1, 0, Semaphore::SEM_DEFAULT),
      sendResetResmgr_lock(1, 0, Semaphore::SEM_DEFAULT) {
  theKmDaemon = this;
  globalScheddFairShareHashtable = new FairShareHashtable("globalScheddFairShareHashtable");
  globalScheddFairShareHashtable->setFairShareQueue(&fairshareQueue);
}

KmDaemon::~KmDaemon() {
  stopTimers();
  delete globalScheddFairShareHashtable;
}

void KmDaemon::initialize(int argc, char** argv) {
  if (!parseDaemonArgs(argc, argv)) ::exit(1);
  CvNetProcess::initialize(argc, argv);
  // Numbers are registered as their handlers are built; those without one
  // are not served.
  commandTable->initCmd(HierarchicalFailureCmd, "HierarchicalFailureCmd",
                        CommandDriver<HierarchicalFailureIn>::run);
}

int KmDaemon::netprocessStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_stream_port() : 9605;
}

int KmDaemon::statusStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_status_port() : 9606;
}

void KmDaemon::form_logfilename(string& name) {
  name = CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_log() : string();
}

string KmDaemon::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_debug() : string();
}

int KmDaemon::get_max_log_size() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_max_schedd_log() : 0;
}

int KmDaemon::get_trunc_on_open() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_trunc_schedd_log_on_open() : 0;
}

void KmDaemon::exit(int rc) {
  exitcode = rc;
  shutdown();
}

int KmDaemon::send_ack(CvStream& s, int ack) {
  s.encode();
  int rc = s.route(ack);
  if (rc <= 0) return rc;
  return s.endofrecord(1);
}

int KmDaemon::sendEndingInteger(CvStream& s) {
  Element* e = Element::allocate_int(9);
  int rc = s.route(e);
  if (!rc) {
    dprintfx(D_ALWAYS, "sendEndingInteger: Error routing ending integer.\n");
  } else {
    rc = s.endofrecord(1);
    if (!rc) dprintfx(D_ALWAYS, "sendEndingInteger: Error routing end of record.\n");
  }
  e->deallocate();
  return rc;
}
