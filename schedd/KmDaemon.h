// KmDaemon is the scheduling daemon Corva_schedd: one object per process,
// reached everywhere through KmDaemon::theKmDaemon (set by the constructor,
// never cleared). The framework's NetProcess::main drives it through its
// hooks: initialize (command line, command table), config (parameters, spool
// directory, the three spool queues, the start banner), set_sigs,
// startThreads (listeners, timers, the resets to the managers).
//
// A new family of work (job control, checkpoint and migration,
// reservations, energy, multicluster) is a component class of its own that
// the daemon owns and hands to its transactions through an accessor, not
// more members of this class: CentralManagerNotices, reached through
// cmNotices(), is the example.
//
// Locks: the process's Configuration lock before any lock of the daemon;
// each daemon lock is taken only through its named, traced operation below.
// The job tree lock (globalScheddTreeLock) is taken before the
// "scheduler_registrations" lock, never after it.
// exit(rc) from any thread records rc and runs the ordered shutdown, which
// ends the process with that status.
#pragma once

#include <atomic>
#include <memory>

#include "config/ScheddState.h"
#include "fwork/CvNetProcess.h"
#include "job/Job.h"
#include "job/JobKeys.h"
#include "CentralManagerNotices.h"
#include "JobControl.h"
#include "CkptCleanupTimer.h"
#include "ContextTimer.h"
#include "fwork/RASModuleTimer.h"
#include "KmEnergy.h"
#include "IssuedJobNumbers.h"
#include "thread/Semaphore.h"
#include "util/BTree.h"
#include "thread/BTreePath.h"
#include "util/String.h"
#include "util/SimpleVector.h"
#include "util/UiList.h"

class CvError;
class CvMCluster;
class FileDesc;
class InboundTransAction;
class Job;
class OutboundTransAction;
class QueryInboundTransaction;
class ScheddStep;
class Step;
class CvMachine;
class HierarchicalCommunique;
class KmStep;
class Mailer;
class ScheddMachine;
class Status;
class FairShareHashtable;
class FairShareQueue;
class JobQueue;
class Reservation;
class ReservationQueue;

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
  // Waits until the central manager has been sent what is queued to it:
  // the framework's queue to it, then the job-update queue, each at most
  // kDrainNegotiatorMs. Runs at the start of the central manager's request
  // for all jobs, so that the list it gets is newer than any update.
  void drainNegotiator();
  static constexpr int kDrainNegotiatorMs = 30000;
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
  // Recovery of one job read back: its records, then each step's machines.
  void doScanQueueJob(Job* job);
  // Files every step again under its state, once recovery is done.
  void requeueAllSteps();

  // Timers.
  void init_wakeup_timers();
  // The interval the housekeeping timer runs at, in milliseconds.
  int housekeepingInterval() const { return context_timer.interval; }

  // Parameters: the checkpoint clean-up and RAS timers, the configuration
  // database and the energy coefficients (KmDaemonConfig.cpp,
  // KmDaemonEnergyDB.cpp).
  // -- begin parameters --
  // The interval the checkpoint clean-up timer runs at, in milliseconds (0:
  // stopped).
  int ckptCleanupInterval() const { return ckpt_cleanup_timer.interval; }
  // The energy work: coefficients, tags, the frequency of arriving steps
  // and the figures of ending ones; lives as long as the daemon.
  KmEnergy& energy() { return energy_; }

 private:
  // Steps of do_init_params: the connection pool and the coefficients, then
  // the RAS log.
  void initEnergyFromDB();
  void initRASLog();
  CkptCleanupTimer ckpt_cleanup_timer;
  // Handed to every RAS module the daemon installs; stopped (interval 0).
  RASModuleTimer _ras_timer;

 public:
  // -- end parameters --

  // Job and step trees, records and step filing (trees helper's block).
  // -- begin trees --
  // Jobs by job id and steps by step id, both under globalScheddTreeLock.
  // Keys: the tree paths search with a `string` holding the id text. The job
  // tree holds one job reference on each entry, the step tree one step
  // reference. Callers that take the tree lock shared search with their own
  // level vector (BT_Path::Levels), never with the path's own.
  static int sj_compare(void* schedd_job, void* key);
  static int ss_compare(void* schedd_step, void* key);
  // The machine registry's factory: a ScheddMachine of that name.
  static Machine* allocateMachine(const char* name);

  BTree globalScheddStepTree{ss_compare};
  BTreePath<ScheddStep, string> globalScheddStepTreePath{globalScheddStepTree};
  BTree globalScheddJobTree{sj_compare};
  BTreePath<class ScheddJob, string> globalScheddJobTreePath{globalScheddJobTree};
  // Owned; made by the constructor.
  class SimulatorTimeDelayQueue* simulator_time_delay_queue = nullptr;
  // The external schedulers registered for events; owned, made by the
  // constructor. A job leaving the trees is announced through it.
  class SchedulerRegistrationManager* _scheduler_registrations = nullptr;

  // Each answers its record with one more reference for the caller
  // (rel_stepRef / rel_jobRef), or null.
  virtual ScheddStep* doFindStep(const string& id, const char* label) REQUIRES_SHARED(globalScheddTreeLock);
  virtual ScheddStep* doFindStep(class KmStep* step, const char* label) REQUIRES_SHARED(globalScheddTreeLock);
  // The step's record, made and filed in the tree when absent; no
  // reference for the caller.
  virtual ScheddStep* doGetStep(KmStep* step, const char* label) REQUIRES(globalScheddTreeLock);
  virtual ScheddJob* doFindJob(string& id);
  // Takes this job's records out of the trees and drops the trees'
  // references; entries of the same ids that belong to another job object
  // are left alone.
  virtual void doDeleteJob(Job* job) REQUIRES(globalScheddTreeLock);
  virtual ScheddJob* doGetJob(class KmJob* job);

  // The same lookups, taking the tree lock themselves.
  ScheddStep* findStep(const string& id, const char* label);
  ScheddStep* findStep(KmStep* step, const char* label);
  ScheddJob* findJob(string& id);
  ScheddStep* getStep(KmStep* step, const char* label);
  ScheddJob* getJob(KmJob* job);
  // The KmJob of that id with no reference kept, or null (the job tree is
  // then listed in the log).
  KmJob* fetchJob(string& id);
  // Files a new step in the step tree and under its state; null for a step
  // whose id is already there. No reference for the caller: a step filed in
  // an ended state may be gone again by the time the call returns.
  ScheddStep* insertStep(KmStep* step, int initializing);
  // Files a job and its steps: 0 inserted; 1 for a null job, a job whose id
  // is already there, or a job with a step that cannot be filed (a duplicate
  // step id), in which case nothing of the job stays in the trees.
  int insertJob(KmJob* job, int initializing);
  // Takes the job and its steps out of the trees (tree lock taken here).
  void deleteJob(Job* job);
  void displayScheddJobTree(const char* label);
  void displayScheddStepTree(const char* label);
  // Empties both trees, dropping their references (shutdown).
  void clearScheddTrees(const char* label) REQUIRES(globalScheddTreeLock);

  // Step filing by step state and the per-state counters (count_lock).
  // REQUIRES the step lock. Counts the step in under its state and purges
  // its finished transactions; an idle or unexpanded step loses its
  // dispatch data.
  void enqueueStep(ScheddStep* ss) REQUIRES(ss);
  // REQUIRES the step lock. Counts the step out, gives it state (a
  // Step::state_code) and files it again.
  void requeueStep(ScheddStep* ss, int state) REQUIRES(ss);
  // Counts the step out of its present state.
  void dequeueStep(ScheddStep* ss);
  void setStepCounts(Step* step);
  // REQUIRES the step lock. Appends the messages of the machine at index i
  // of the step's machine list to the step's message text.
  void setStepMessages(ScheddStep* ss, int i) REQUIRES(ss);
  // REQUIRES the step lock. A step re-read while its machines were ending
  // it (reject, remove or vacate pending) has those machines that reported
  // complete or reject pending set back to running.
  void syncNewStep(ScheddStep* ss) REQUIRES(ss);
  // -- end trees --

  // Job intake, spool files, queries and notices (lead's block).
  // -- begin intake --
  // Job arrival: decodes a submitted job off the stream, checks it (a
  // daemon that takes no new jobs refuses it; its number must be one that
  // GetJobid handed to the sender's uid and that no job used), files it
  // and spools it, receives its files and answers (0 refused, 1 accepted,
  // 2 refused with a message). tx is the transaction it runs for. Answers 1
  // when the conversation ended in step, 0 when the connection must end.
  int jobArrivedFromSubmit(CvStream& stream, InboundTransAction* tx);
  int receiveSubmitExecutables(CvStream& stream, Job* job);
  FileDesc* initReceiveSubmitExecutable(int key, int index, string& tmp, string& final_name);
  bool receiveSubmitUsersJCF(CvStream& stream, Job* job);
  FileDesc* initReceiveSubmitUsersJCF(int key, string& name);
  void dontRun(Job* job, string& message);
  // -- begin arrival credentials and checkpoint list --
  // A batch job whose delegated credentials did not arrive: every step is
  // put on user hold and filed again, the job is posted for a rewrite, and
  // the owner is mailed (the administrators too, for the first such job of
  // the daemon's life). first is the schedd step of the job's first step,
  // whose lock the caller holds; the other steps' locks are taken here.
  void putJobOnUserHold(Job* job, ScheddStep* first) REQUIRES(first);
  // Jobs held that way since the start.
  std::atomic<int> delegated_dce_cred_failure{0};
  // Appends the step's checkpoint file name to the spool's
  // "ckpt_file_list" for the checkpoint clean-up, when the step
  // checkpoints and CKPT_CLEANUP_INTERVAL is positive. The file is written
  // as the product account by this thread alone (the other threads keep
  // their identity); a name that holds a line break is never written (it
  // would add lines of its own), and is logged. Takes ckpt_cleanup_lock.
  void recordCkptFileName(Step* step);
  // -- end arrival credentials and checkpoint list --
  // The job's owner must be the sender the connection proved (root and the
  // product account may submit for anyone): negative when it is not.
  int deCryption(Job* job, InboundTransAction* tx);
  // A new job number from the job queue, or -1. A number that a job of the
  // tree or a record of the job queue carries already is skipped: jobs
  // queued by earlier versions may hold numbers ahead of the counter.
  int createCluster();
  // The numbers GetJobid handed out, with the uid of each receiver; job
  // arrival claims them (a submission may carry no other number).
  IssuedJobNumbers issuedJobNumbers;
  // Ends a job: with write_history 1 its steps not yet in the history file
  // are appended (each under its step lock, which the caller must not hold);
  // with check_scheduler set another scheduler's job is left as it is (0);
  // otherwise the job leaves the trees and the spool queue (its spool files
  // are the caller's). Answers the job queue's result.
  int terminateJob(Job* job, int write_history, int check_scheduler);
  // Spool files of a job.
  void clearSpoolDirectory(Job* job, int to_be_removed);
  int removeJobFilesFromSpool();
  // Queries.
  void queryAllCmd(CvStream& stream, QueryInboundTransaction* tx);
  void queryIdCmd(CvStream& stream, QueryInboundTransaction* tx);
  void queryCmd(CvStream& stream, QueryInboundTransaction* tx);
  int sendAllJobs(CvStream& stream);
  // The net process's queues, and the central manager's job-update queue
  // of cmNotices().
  void init_queues() override;
  void reset_cm_queues(const string& newcm) override;
  // The job updates and step state notices to the central manager; made by
  // the constructor, lives as long as the daemon.
  CentralManagerNotices& cmNotices() { return cm_notices_; }
  // The orders that change a job or step from outside (user commands and
  // the central manager's decisions); made by the constructor.
  JobControl& jobControl() { return job_control_; }
  // Jobs of the built-in scheduler: an empty scheduler id or this one.
  static bool isCorvaScheduled(Job* job);
  static constexpr const char* kCorvaSchedulerId = Job::kBuiltInSchedulerId;
  // Jobs read from the job queue at start, between the scan and recovery.
  UiList<Job> spool_list;
  // -- end intake --

  // Step start, the fan-out to the execution daemons and the step worker
  // threads.
  // -- begin start --
  // The central manager's start order (JobStartCmd 3, ScaleAcrossDispatchTx
  // 110): reads the step id and the step, starts it and answers one int
  // (1 accepted, -1 refused, -4 job keys not yet known). Answers the
  // transaction's status.
  int jobStartCommand(CvStream& stream);
  // REQUIRES the step lock. The start proper: checks, machine list, pending,
  // oldest peer version, start orders. 1 started, -1 refused (the step is
  // rejected or verified as the reason asks), -4 job keys not yet known.
  int initiateStepStart(ScheddStep* ss, KmStep* step) REQUIRES(ss);
  // REQUIRES the step lock. 1 for an idle (or unexpanded, or submission
  // error) step that may run, which is then pending on its machines; -1
  // otherwise.
  int markStepPending(ScheddStep* ss) REQUIRES(ss);
  // REQUIRES the step lock. Makes sure the oldest protocol version of the
  // step's machines is known, asking the resource manager and waiting for
  // at most 2.5 s; a step whose versions stay unknown is rejected (-1).
  int updateStepOldestCVVersion(ScheddStep* ss, KmStep* step) REQUIRES(ss);
  // REQUIRES the step lock. When every machine of the step is ready, the
  // step is starting (a preempt-pending step keeps its state) and is
  // rewritten in the spool; otherwise nothing changes.
  void tryToEnqueue(ScheddStep* ss) REQUIRES(ss);
  // REQUIRES the step lock. The step runs once its master machine runs
  // (batch) or every machine is ready (interactive): its run count grows,
  // the central manager is told and the spool rewritten. A step already
  // running is left alone.
  void markStepRunning(ScheddStep* ss) REQUIRES(ss);
  // The versions handshake: the answer of the resource manager arrived.
  void startdVersionsReceived(bool changed, const char* caller);

  // REQUIRES the step lock, for all of the fan-out.
  void sendStartOrders(ScheddStep* ss, KmStep* step) REQUIRES(ss);
  void hierarchicalJobStart(ScheddStep* ss, KmStep* step, Vector<string>& list, int flag, CvMCluster* cluster) REQUIRES(ss);
  // Sends cmd to the machines of the step that need it; answers 1 when no
  // machine is still waiting for it.
  int sendCommands(ScheddStep* ss, KmStep* step, int cmd, int* sig) REQUIRES(ss);
  int getDestinationNodes(int cmd, ScheddStep* ss, ScheddMachine* machine, Status* status, Vector<string>& dest,
                          Vector<string>& failed) REQUIRES(ss);
  void sendHierJobCmd(const string& step_id, int cmd, Vector<string>& dest, Vector<string>* failed, long dispatch,
                      int* sig);
  // Sends cmd down the tree of hc's destinations on a thread of its own.
  virtual void sendHierJobCmd(HierarchicalCommunique* hc, const string& step_id, int cmd, Vector<string>* failed,
                              long dispatch, int adapter_preemptable, int* sig);
  int sendRemoveBarrier(KmStep* step);
  // RmStartdFilesTx with the step's dispatch time to every list of its
  // execution daemons (KmStep::getStartdNodes, taken by the caller).
  void removeStartdFiles(KmStep* step, Vector<Vector<string>>& nodes);

  // Rejects, vacates and verification.
  // REQUIRES the step lock. The daemon itself refuses to start the step.
  void scheddRejectStep(ScheddStep* ss) REQUIRES(ss);
  // REQUIRES the step lock. Takes the step off its machines and back to the
  // queue; sig (may be null) goes with the vacate order.
  void vacateStep(ScheddStep* ss, int* sig) REQUIRES(ss);
  // REQUIRES the step lock. A step that has run before and may not run
  // again ends as removed.
  void completeNonRestartableJob(ScheddStep* ss, int mail_id) REQUIRES(ss);
  // REQUIRES the step lock. Asks the execution daemons, or tells the
  // central manager, what the step's state is.
  void verifyJobStatus(ScheddStep* ss) REQUIRES(ss);
  // REQUIRES the step lock. A verify that found no step on machine index.
  void noVerification(ScheddStep* ss, int index) REQUIRES(ss);
  // REQUIRES the step lock. Applies the new state (a Status::state_code) of
  // the machine at index of the step's machine list.
  void updateJobStatus(ScheddStep* ss, int state, int index) REQUIRES(ss);

  // Worker threads. Each starter takes the reference its thread releases;
  // a start that fails gives it back and frees what it allocated.
  // The thread gets a heap copy of *sig (none for a null sig) and frees it.
  void startVacateStepThread(ScheddStep* ss, int* sig);
  // Has the step's job rewritten in the spool by the spool writer, which
  // holds no step lock (a caller may hold the step's); 0, or negative when
  // there is no step.
  int startPreserveStepThread(Step* step);
  // Rewrites the step's job in the job queue now; negative on failure.
  // REQUIRES that the caller holds no lock of a step of that job.
  int preserveStep(Step* step);
  void forceIdle(ScheddStep* ss, int index);
  void forceReject(ScheddStep* ss, CvMachine* machine, const string& message, bool counts);
  void forceRemoveByMachine(ScheddStep* ss, CvMachine* machine);
  void forceRemove(ScheddStep* ss, int index);
  static void vacateStepThread(void* step, void* sig);
  static void forceIdleThread(void* step, void* machine);
  static void forceRemoveThread(void* step, void* machine);
  static void forceRejectThread(int count, char** block);
  // Vacates every step named in the heap Vector<string> of ids, which it
  // deletes.
  static void forceVacatesThread(void* ids);

  // The reject limit from the configuration (negative: none).
  int maxJobReject() const;

  // The master port of a parallel batch step: sent to every machine of the
  // step once all of them report ready. REQUIRES the step lock.
  void tryToSendMasterPort(ScheddStep* ss) REQUIRES(ss);

  Mutex startd_upd_mtx;
  Condition startd_upd_cond;
  int is_query_on_way = 0;
  // -- end start --

  // Step status dispatch, completion, reject and remove.
  // -- begin status --
  // REQUIRES the step lock, for all of this block but the thread bodies.
  // The status of machine in the step has just been stored: apply it.
  void jobStatusCommand(CvMachine* machine, ScheddStep* ss) REQUIRES(ss);
  // The step state handlers; state is a Status::state_code, index the
  // machine's place in the step's machine list.
  void handleIdle(ScheddStep* ss, int state) REQUIRES(ss);
  void handlePending(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handleStarting(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handleRunning(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handleCompletePending(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handleRejectPending(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handleRemovePending(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handleVacatePending(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handlePreempted(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handlePreemptPending(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void handleResumePending(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void switchToStarting(ScheddStep* ss, int state, int index) REQUIRES(ss);
  void switchToPreempted(ScheddStep* ss) REQUIRES(ss);
  // An order to the machine at index was given up: feed the state it means.
  void purgeComplete(ScheddStep* ss, int index);
  void purgeIdle(ScheddStep* ss, int index);
  void purgeRemove(ScheddStep* ss, int index);
  void purgeReject(ScheddStep* ss, int index);
  // Thread body: the step (one reference, released here) and the machine.
  static void startJobStatusCommand(void* ss, void* machine);
  // Whether the calling thread is inside updateJobStatus (which sends the
  // state-change event of what happens there).
  static bool inStatusDispatch();
  // A machine of the step reported an end.
  void handleCompletion(ScheddStep* ss) REQUIRES(ss);
  // Ends the step in state (COMPLETED, REMOVED or NOTRUN). With fair share
  // on (FairShare::isOn) the step's usage is charged (chargeFairShare).
  void completeStep(ScheddStep* ss, int state) REQUIRES(ss);
  // Adds the charge to the daemon's fair-share table (its write lock taken
  // here) and, with tell_cm, sends the charged records' new totals to the
  // central manager.
  void chargeFairShare(std::unique_ptr<FairShareHashtable> charge, bool tell_cm);
  void startCompleteStepThread(ScheddStep* ss, int state);
  static void completeStepThread(void* ss, void* state);
  // The machine at index (-1: none) rejected the step.
  void rejectStep(ScheddStep* ss, int index) REQUIRES(ss);
  // Cancels the step; sig (may be null) goes with the kill order.
  void removeStep(ScheddStep* ss, int* sig) REQUIRES(ss);
  // A machine of a step being resumed (or preempted) reported: once every
  // machine is running or ready the step runs again (the central manager is
  // told it resumed); once every machine is pending or ready the step had
  // not really started and is pending again, to be started anew. Either way
  // the time since the preempt order is added to the preempted seconds and
  // the step is stored. Nothing while a machine is in another state.
  void resumeStep(ScheddStep* ss) REQUIRES(ss);
  // Job termination and recurring resubmission (KmDaemonJobEnd.cpp).
  // The job's last step has ended: starts the thread that ends the job,
  // with a job reference of its own. Answers the thread's number, or a
  // negative value when no thread could be started (-1 for a null job).
  int startStepsTerminatedThread(class ScheddJob* sj);
  static void stepsTerminatedThread(void* sj);
  // Takes the job lock. Terminates the job, or, bound to a recurring
  // reservation with occurrences left, returns every step to idle and
  // hands the job to the central manager again (RecurringJobArrivedCmd).
  void stepsHaveTerminated(class ScheddJob* sj);
  // Whether the job's reservation has an occurrence after now (the first
  // step's binding; reservation tree lock taken shared). Logs the reason.
  bool recursAgain(Job* job);
  // REQUIRES the job lock held for write. Every step back to idle, the job
  // queued again and announced to the central manager.
  void resubmitRecurringJob(class ScheddJob* sj);
  // Ends the coscheduled partners of the step: state is STATE_REMOVED or
  // STATE_VACATED (Status::state_code), one thread per partner.
  void terminateCoscheduleSteps(ScheddStep* ss, int state) REQUIRES(ss);
  static void terminateCoscheduleStepThread(void* order, void*);
  // Queues the state-change event of the step for the registered
  // schedulers; machine_state is the report that caused it (a
  // Status::state_code, or -1).
  void queueStateChangeEvent(ScheddStep* ss, int machine_state) REQUIRES(ss);
  // -- end status --

  // The usage totals of an ending step (KmDaemonEnergy.cpp; its energy
  // figures are energy()'s).
  // -- begin accounting --
  // REQUIRES the step lock. The step's usage totals at its end: the
  // roll-up totals of the final statuses for a step whose machines all
  // speak CV_VERSION_ROLLUP_USAGES or later, else recomputed from the
  // machines' usages.
  void setStepUsageTotals(ScheddStep* ss) REQUIRES(ss);
  // -- end accounting --

  // Notices to the listener of an interactive job on its submit host
  // (KmDaemonApi.cpp).
  // -- begin api notices --
  // REQUIRES the step lock. Queue a PxrEventOutboundTransaction (tellAPI)
  // or an APINotifyOutboundTransaction (tellISS) for the step to the job's
  // submit host at the job's API port; a job without submit host or API
  // port is only logged.
  void tellAPI(ScheddStep* ss) REQUIRES(ss);
  void tellISS(ScheddStep* ss);
  // Queues t to the listener at host and port, on a queue of its own that
  // goes when t is done. 1 when queued (the queue takes its reference), 0
  // otherwise; the caller keeps its reference either way.
  virtual int queueToAPI(const string& host, int port, OutboundTransAction* t);
  // -- end api notices --

  // Mail to the job's owner at the end of a step (KmDaemonMail.cpp).
  // -- begin mail --
  // REQUIRES the step lock, for all of this block but mailFormatTime.
  // Which body a mail gets.
  enum MailId {
    MailCompleteNonrestartableJob = 0,
    MailJobTerminated = 1,
    MailJobNotRunnable = 2,
    MailMaxRejects = 3,
    MailNone = 4
  };
  // The step reached state (a Step::state_code): mails the owner, or the
  // job's notify users, when the state, the step and the job's notification
  // setting ask for it. An interactive job, a step marked DONT_SEND_MAIL and
  // an NQS step get no mail.
  void notifyUser(ScheddStep* ss, MailId id, int state) REQUIRES(ss);
  // Applies the notification setting and, when it says so, sends one mail
  // through a LocalMailer configured from the cluster (mail program or mail
  // spool). Recipients are handed to the mailer, never to a shell; a mail
  // the mailer refuses (a recipient beginning with '-') is logged and
  // dropped.
  void sendMail(ScheddStep* ss, MailId id, int state);
  // The body writers: each appends its lines to the mailer. alternative,
  // when not null, stands in for the machines' messages of a step without
  // machines.
  void mailJobCompletion(ScheddStep* ss, Mailer& mailer, string* alternative);
  void mailJobNotRunnable(ScheddStep* ss, Mailer& mailer);
  // state is STATE_REMOVED for a cancelled step; any other value words the
  // hold the daemon puts over-rejected steps on.
  void mailJobMaxRejects(ScheddStep* ss, Mailer& mailer, int state);
  void mailCompleteNonrestartable(ScheddStep* ss, Mailer& mailer);
  // One time line: the right-aligned label, days and hh:mm:ss of seconds.
  static void mailFormatTime(Mailer& mailer, const char* label, int seconds);
  // -- end mail --

  // The submitting program's request to complete a whole job
  // (KmDaemonCompleteJob.cpp).
  // -- begin complete job --
  // Completes the job of that id: every live step goes to complete pending
  // and its machines are sent the complete order (a step without machines
  // ends as removed at once); the ended steps of an interactive job are
  // removed or counted, which ends the job. The ended steps of a batch job
  // were counted when they ended and are left alone. A nonzero q_date must
  // be the job's queue date. Answers 0 when the request was carried out, -1
  // for an unknown job, a queue date that does not match, a completion
  // already under way (nothing changes then) or a step that is missing.
  // REQUIRES that the caller holds no job or step lock.
  int completeJobCommand(string& jobid, time_t q_date);
  // -- end complete job --

  // Removal on request, the job check and the direct step orders to one
  // execution daemon (KmDaemonTerminate.cpp).
  // -- begin remove --
  // REQUIRES the step lock. The entry of remove requests: a step that is
  // being removed or has ended is left alone; a step that is not running
  // gets DONT_SEND_MAIL; then removeStep with sig (may be null).
  void doJobRemoveCommand(ScheddStep* ss, int* sig) REQUIRES(ss);
  // Starts jobRemoveThread with one step reference and a heap copy of *sig
  // (none for a null sig), both given back by the thread; a start that
  // fails gives them back at once. A null step does nothing.
  void startJobRemoveThread(ScheddStep* ss, int* sig);
  // Thread body: the step (its reference) and the heap signal or null.
  static void jobRemoveThread(void* step, void* sig);
  // Queues a direct step order on the machine's execution-daemon queue
  // (ScheddMachine::startdQueue). 1 when queued: the queue holds its own
  // reference and the order is listed with its step. 0 for a machine that
  // is not a ScheddMachine or a queue that is shut down; the caller keeps
  // its reference either way.
  virtual int queueToStartd(CvMachine* machine, OutboundTransAction* t);
  // 0 when the daemon holds the job of that id with that queue date, -1
  // otherwise. REQUIRES that the caller holds no job tree lock.
  int jobCheckCommand(string& jobid, time_t q_date);
  // -- end remove --

  // Spool failure, drain, flush, resume and purge, and the daemon control
  // commands.
  // -- begin control --
  // The administrative state changes (DrainCmd 45, ResumeCmd 46, FlushCmd
  // 47, the purge of ControlCmd 71). Their handlers call them with the
  // Configuration lock held exclusively.
  // Drain: scheddDrained when the daemon is idle, else scheddDraining (the
  // status update that finds it idle completes the drain). fromSpoolError
  // leaves drainedBeforeSpoolError false, so that the spool's recovery
  // resumes the daemon; a requested drain sets it. Wakes the context timer.
  void drainCommand(bool fromSpoolError);
  // scheddFlushed when idle, else scheddFlushing; wakes the context timer.
  void flushCommand();
  // Back to scheddRunning, clearing drainedBeforeSpoolError; wakes the
  // context timer.
  void resumeCommand();
  // Queues a vacate order for every step queued on the machine of that
  // name; a machine the registry does not know is only logged.
  void purgeCommand(const char* machineName);
  // The scanner purgeCommand runs over the purged machine's steps: one
  // vacate order to every machine of the step, under its shared lock.
  static void queueVacateOrder(ScheddStep* ss);
  // No running, pending, starting or remove-pending step (count_lock shared).
  bool scheddIsIdle();
  // Null while the daemon takes new jobs (job numbers and arrivals), that
  // is while it runs; otherwise its state as the submitter is told it
  // ("drained", "draining", "flushed", "flushing", "shutting down").
  const char* closedToNewJobs() const;

  // Spool failure and recovery. checkSpool runs on every context timer
  // tick; it and setSpoolError change spoolError under spoolErrorLock. The
  // drain and the resume they ask for are queued to this daemon itself
  // (queueLocalScheddCommand), never called directly.
  static void checkSpool();
  static void sendSpoolFailureMail(const char* function);
  static void sendSpoolRecoveryMail();
  // Queues a command for this daemon itself (DrainLocalScheddCommand,
  // ResumeLocalScheddCommand): it runs in order on the local command queue's
  // thread as an inbound transaction would, under the Configuration lock.
  // 1 when queued (the queue takes its reference), 0 otherwise.
  virtual int queueLocalScheddCommand(OutboundTransAction* t);

  // The accounting switches of ControlAccountingCmd 113 (bit 0x1, the job
  // history) and ControlReservationAccountingCmd 145 (bit 0x8, the
  // reservation history); both on until switched off.
  static constexpr int kJobAccountingFlag = 0x1;
  static constexpr int kReservationAccountingFlag = 0x8;
  std::atomic<int> accountingFlags{kJobAccountingFlag | kReservationAccountingFlag};
  // -- end control --

  // History files.
  // -- begin history --
  // The history files, each null while its accounting is off; remade by
  // every configuration read. history_lock ("History Files Lock") guards
  // the two pointers: shared while a file is used, exclusive while they are
  // remade. Order: the step lock, then history_lock, then the file's lock.
  class JobHistoryFile* jobHistory = nullptr;
  class ReservationHistoryFile* reservationHistory = nullptr;
  Semaphore history_lock;
  // Sets accountingFlags from the configuration's ACCT (A_ON, A_DETAIL,
  // A_RES; without ACCT accounting is off),
  // closes the history files and opens, for each accounting bit set, the
  // file at its configured path (HISTORY, RESERVATION_HISTORY; by default
  // "history" and "reservation_history" in the spool directory). The files
  // share accountingFlags: one that cannot be written clears its bit.
  void initHistoryFiles();
  // Closes and deletes both history files.
  void closeHistoryFiles();
  void historyShareLock(const char* caller) ACQUIRE_SHARED(history_lock);
  void historyUnLock(const char* caller) RELEASE_GENERIC(history_lock);
  // REQUIRES the step lock. An ended step goes once into the job history
  // file when job accounting and the step's accounting are on; answers 1
  // when its record was written (the caller then has the step stored). The
  // step's history-written flag is stored with it: a step read back from the
  // spool is appended only when its record was not written.
  int appendStepHistory(ScheddStep* ss) REQUIRES(ss);
  // Appends each step of the job whose accounting is on and whose record
  // is not written yet, each under its step lock (which the caller must not
  // hold).
  void appendJobHistory(Job* job);
  // -- end history --

  // Recovery of dispatched steps at start, hold orders, status verification.
  // -- begin recovery --
  // Hold orders to the central manager. type is a CvHoldType (user 0,
  // system 1, release 2, release of a moved job 3); another value sends
  // nothing.
  // Stamps parms (command, product account, time, verification data) and
  // queues a ScheddHoldOutboundTransaction, which takes its own reference;
  // the caller keeps its reference.
  void sendHoldCmd(class CvHoldParms* parms, int type);
  // Asks for a hold of the step, with its messages; nothing for a step of
  // another scheduler. REQUIRES the step lock.
  void holdStep(ScheddStep* ss, int type) REQUIRES(ss);
  // Asks for a hold of the job: sent for a job of this scheduler, or for a
  // job not known here when a central manager is known. REQUIRES that the
  // caller holds no job tree lock (the lookup takes it).
  void holdJob(const string& id, int type);
  // The hold kind a step gets at the reject limit (a CvHoldType).
  int maxRejectHoldType() const;
  // Rewrites the step in the job queue as if it were in state (a
  // Step::state_code), then gives it back its own state, previous state and
  // change time. A failed write is logged; nothing else is undone or
  // retried. REQUIRES the caller to hold the step's lock.
  void storeCompleteStepStatus(Step* step, int state);
  // -- end recovery --

  // Named lock operations.
  void shareScheddTree(const char* caller) ACQUIRE_SHARED(globalScheddTreeLock);
  void lockScheddTree(const char* caller) ACQUIRE(globalScheddTreeLock);
  void unlockScheddTree(const char* caller) RELEASE_GENERIC(globalScheddTreeLock);
  void shareScheddReservationTree(const char* caller) ACQUIRE_SHARED(globalScheddReservationTreeLock);
  void lockScheddReservationTree(const char* caller) ACQUIRE(globalScheddReservationTreeLock);
  void unlockScheddReservationTree(const char* caller) RELEASE_GENERIC(globalScheddReservationTreeLock);
  void countShareLock(const char* caller) ACQUIRE_SHARED(count_lock);
  void countLock(const char* caller) ACQUIRE(count_lock);
  void countUnLock(const char* caller) RELEASE_GENERIC(count_lock);
  void ckptCleanupLock(const char* caller) ACQUIRE(ckpt_cleanup_lock);
  void ckptCleanupUnLock(const char* caller) RELEASE_GENERIC(ckpt_cleanup_lock);

  static void hostnameResolutionThread();
  static int reservation_id_compare(void* a, void* b);

  Semaphore globalScheddTreeLock;
  Semaphore globalScheddReservationTreeLock;
  Semaphore count_lock;
  Semaphore ckpt_cleanup_lock;
  BTree globalScheddReservationTree;
  BTreePath<Reservation, string> globalScheddReservationTreePath;
  FairShareHashtable* globalScheddFairShareHashtable = nullptr;
  std::atomic<int> number_of_networks{-1};
  int cv_simulator = 0;
  ContextTimer context_timer;
  int exitcode = 0;
  std::atomic<int> scheddState{scheddRunning};
  JobQueue* jobQueue = nullptr;
  // Owned; made by the constructor.
  class JobSpoolWriter* spool_writer = nullptr;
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
  int indexST GUARDED_BY(indexST_lock) = 0;
  Semaphore indexST_lock;
  Semaphore sendResetCM_lock;
  Semaphore sendResetResmgr_lock;

  // The debug dumps of reconfiguration (KmDaemonDump.cpp), written only
  // while D_DUMP is on. Opens a dump file by a fixed name without following
  // a link or truncating a file planted there: the old entry is removed and
  // the file made exclusively, mode 0600. Answers the open stream, or null.
  static FILE* openDumpFile(const char* path);
  // Every step of the step tree in key order, each as Step::printMe writes
  // it; with no step no file is made. Takes the tree lock shared, then each
  // step's lock shared: REQUIRES the caller holds neither.
  void print_Step(const char* fileName);
  // Every reservation's text, each followed by an empty line, under the
  // reservation tree lock (shared); with none no file is made.
  void dumpReservations(const char* path);
  static constexpr const char* kStepDumpFile = "/tmp/SCHEDD.CvStep";
  static constexpr const char* kReservationDumpFile = "/tmp/SCHEDD.CvReservation";

 private:
  void stopTimers();

  CentralManagerNotices cm_notices_{*this};
  JobControl job_control_{*this};
  KmEnergy energy_;
};
