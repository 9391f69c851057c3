// KmDaemon is the scheduling daemon Corva_schedd: one object per process,
// reached everywhere through KmDaemon::theKmDaemon (set by the constructor,
// never cleared). The framework's NetProcess::main drives it through its
// hooks: initialize (command line, command table), config (parameters, spool
// directory, the three spool queues, the start banner), set_sigs,
// startThreads (listeners, timers, the resets to the managers).
//
// Locks: the process's Configuration lock before any lock of the daemon;
// each daemon lock is taken only through its named, traced operation below.
// exit(rc) from any thread records rc and runs the ordered shutdown, which
// ends the process with that status.
#pragma once

#include <atomic>

#include "fwork/CvNetProcess.h"
#include "job/JobKeys.h"
#include "schedd/ContextTimer.h"
#include "thread/Semaphore.h"
#include "util/BTree.h"
#include "util/BTreePath.h"
#include "util/String.h"

class CvError;
class CvMachine;
class FairShareHashtable;
class FairShareQueue;
class JobQueue;
class Reservation;
class ReservationQueue;

enum ScheddState {
  scheddRunning = 0,
  scheddDrained = 1,
  scheddDraining = 2,
  scheddFlushed = 3,
  scheddFlushing = 4,
  scheddShudownWhenDrained = 5,
  scheddShudownWhenFlushed = 6,
  scheddDown = 7
};

class KmDaemon : public CvNetProcess {
 public:
  explicit KmDaemon(int flag);
  ~KmDaemon() override;

  static KmDaemon* theKmDaemon;

  // Process hooks.
  void initialize(int argc, char** argv) override;
  void config() override;
  void set_sigs() override;
  void startThreads() override;
  // Records rc and shuts down; does not return.
  void exit(int rc) override;
  const char* myName() override { return "Corva_schedd"; }
  const char* myDebugName() override { return "schedd_debug"; }
  const char* netprocessService() override { return "ScheddService"; }
  // The local cluster's SCHEDD_STREAM_PORT (9605 without a cluster).
  int netprocessStreamPort() override;
  int netprocessDgramPort() override { return 0; }
  // The status port: SCHEDD_STATUS_PORT, 9606 without a cluster.
  int statusStreamPort();
  void form_logfilename(string& name) override;
  string get_debugflags() override;
  int get_max_log_size() override;
  int get_trunc_on_open() override;
  void do_init_params() override;
  int cmRecovery(string cm, int timeout) override;

  void handleSigquit() override;
  void handleSigint() override;
  void handleSigterm() override;
  void handleSighup() override;

  // Ordered shutdown; ends the process with exitcode.
  void shutdown();

  // Replies on a request stream.
  static int send_ack(CvStream& s, int ack);
  static int sendEndingInteger(CvStream& s);

  // The spool queues; each answers null or an error object the caller
  // deletes.
  CvError* createJobQueue();
  CvError* createReservationQueue();
  CvError* createFairShareQueue();
  // The queues' error callback: a spool operation failed.
  static void setSpoolError(const char* operation);

  // Contact with the managers.
  int resetCM();
  int resetResMgr();
  void updateCvMachine();
  int updateCentralManager();
  int updateResourceManager();
  int switchTableIndex();
  void pleaseSendResetCM();
  void resetSendResetCM();
  bool doISendResetCM();
  void pleaseSendResetResmgr();
  void resetSendResetResmgr();
  bool doISendResetResmgr();

  // The spool read back at start; a spool that cannot be read ends the
  // daemon with status 28.
  void readReservationQueue();
  void readJobQueue();
  void readFairShareQueue();

  // Timers.
  void init_wakeup_timers();
  // The interval the housekeeping timer runs at, in milliseconds.
  int housekeepingInterval() const { return context_timer.interval; }

  // Named lock operations.
  void shareScheddTree(const char* caller);
  void lockScheddTree(const char* caller);
  void unlockScheddTree(const char* caller);
  void shareScheddReservationTree(const char* caller);
  void lockScheddReservationTree(const char* caller);
  void unlockScheddReservationTree(const char* caller);
  void countShareLock(const char* caller);
  void countLock(const char* caller);
  void countUnLock(const char* caller);
  void ckptCleanupLock(const char* caller);
  void ckptCleanupUnLock(const char* caller);

  static void hostnameResolutionThread();
  static int reservation_id_compare(void* a, void* b);

  Semaphore globalScheddTreeLock;
  Semaphore globalScheddReservationTreeLock;
  Semaphore count_lock;
  Semaphore ckpt_cleanup_lock;
  BTree globalScheddReservationTree;
  BTreePath<Reservation, string> globalScheddReservationTreePath;
  FairShareHashtable* globalScheddFairShareHashtable = nullptr;
  int number_of_networks = -1;
  int cv_simulator = 0;
  ContextTimer context_timer;
  int exitcode = 0;
  std::atomic<int> scheddState{scheddRunning};
  JobQueue* jobQueue = nullptr;
  ReservationQueue* reservationQueue = nullptr;
  FairShareQueue* fairshareQueue = nullptr;
  bool sendResetCM = false;
  bool sendResetResmgr = false;
  JobKeys job_keys;
  bool drainedBeforeSpoolError = false;
  bool spoolError = false;
  string errorSpoolFile;
  Semaphore spoolErrorLock;
  int jobsRunning = 0, jobsStarting = 0, jobsPending = 0, jobsIdle = 0, jobsUnexpanded = 0, jobsHeld = 0,
      jobsRemoved = 0, jobsRemovePending = 0, jobsCompleted = 0, jobsNotRun = 0, jobsPreemptPending = 0,
      jobsPreempted = 0, jobsResumePending = 0;
  int totalJobsSubmitted = 0, totalJobsCompleted = 0, totalJobsRemoved = 0, totalJobsVacated = 0,
      totalJobsRejected = 0;
  std::atomic<int> shutting_down{0};
  int indexST = 0;
  Semaphore indexST_lock;
  Semaphore sendResetCM_lock;
  Semaphore sendResetResmgr_lock;

  // Opens a debug dump file by a fixed name without following a link
  // planted there: the old entry is removed and the file made exclusively,
  // mode 0600. Answers the open stream, or null.
  static FILE* openDumpFile(const char* path);
  void dumpReservations(const char* path);

 private:
  void stopTimers();
};
