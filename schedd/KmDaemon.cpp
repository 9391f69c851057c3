/*
 * Brings the scheduling daemon up and takes it down, and holds small hooks the framework calls on
 * it. Construction points the framework's factories at the daemon's own classes; initialize then
 * ties command numbers to inbound transactions in the command table, through which a request finds
 * its handler. Destruction goes in a strict order, from the listeners inward to the spool queues.
 * The configuration getters read CvConfig::this_cluster and have a fallback for when it is null.
 * The reply helpers turn a request's stream round to answer on it.
 */
#include "KmDaemon.h"

#include "FairShare/FairShareHashtable.h"
#include "config/CvCluster.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/HierarchicalMessageIn.h"
#include "reservation/Reservation.h"
#include "AcctUpdateInboundTransaction.h"
#include "BarrierInboundTransaction.h"
#include "CMnotifyInboundTransaction.h"
#include "ClearJobQueueKeyInboundTransaction.h"
#include "CompleteJobInboundTransaction.h"
#include "ControlAccountingCommand.h"
#include "ControlInboundTransaction.h"
#include "ControlReservationAccountingCommand.h"
#include "DrainInboundTransaction.h"
#include "EnableNegotiatorQueueInboundTransaction.h"
#include "FlushInboundTransaction.h"
#include "ForwardStartdInfoInboundTransaction.h"
#include "GetHistoryInboundTransaction.h"
#include "GetJobidInboundTransaction.h"
#include "HierarchicalAcctUpdateInboundTransaction.h"
#include "JobModifyInboundTransaction.h"
#include "JobStartInboundTransaction.h"
#include "MachineFailureInboundTransaction.h"
#include "JobArrivedInboundTransaction.h"
#include "JobBindInboundTransaction.h"
#include "JobCheckInboundTransaction.h"
#include "JobControlPreemptInboundTransaction.h"
#include "JobControlResumeInboundTransaction.h"
#include "JobDeleteInboundTransaction.h"
#include "JobEligibleInboundTransaction.h"
#include "JobNotrunInboundTransaction.h"
#include "JobPrioInboundTransaction.h"
#include "JobControlSignalInboundTransaction.h"
#include "JobFlagsInboundTransaction.h"
#include "JobIdleInboundTransaction.h"
#include "JobPreemptInboundTransaction.h"
#include "JobResumeInboundTransaction.h"
#include "JobTerminateInboundTransaction.h"
#include "JobSpoolWriter.h"
#include "KmJob.h"
#include "KmStep.h"
#include "LocalResourcesInboundTransaction.h"
#include "MpichReadyInboundTransaction.h"
#include "MpichTerminateStepInboundTransaction.h"
#include "QueryInboundTransaction.h"
#include "RESDnotifyInboundTransaction.h"
#include "ResumeInboundTransaction.h"
#include "ScheddJobCmd.h"
#include "ScheddMasterPort.h"
#include "StatusUpdateInboundTransaction.h"
#include "SchedulerRegistrationInboundTransaction.h"
#include "FairShareOrderInboundTransaction.h"
#include "RmStartJobStepInboundTransaction.h"
#include "ScheddJobStartOrder.h"
#include "SendAllJobsInboundTransaction.h"
#include "SendCredentialsInboundTransaction.h"
#include "SendExecutableInboundTransaction.h"
#include "SendJobStepInboundTransaction.h"
#include "SimulatorTimeDelayQueue.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "FairShare/FairShareQueue.h"
#include "spool/JobQueue.h"
#include "spool/ReservationQueue.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

// Null until a KmDaemon is constructed, so code that can run earlier must not go through it.
KmDaemon* KmDaemon::theKmDaemon = nullptr;

// The tree compares its elements with the key looked for, an id.
int KmDaemon::reservation_id_compare(void* reservation, void* key) {
  // The casts fix the argument order: the tree entry comes first and the key second, and the key
  // is a pointer to a string object, not to its characters.
  return strcmpx(static_cast<Reservation*>(reservation)->id().c_str(), static_cast<string*>(key)->c_str());
}

// Members are built in the order the header declares them, whatever the order of this list. The
// reservation tree must stay declared ahead of its path, which is constructed from it.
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
  // Set ahead of the helpers made below, so that one which looks the daemon up finds it. The
  // members with in-class initialisers, such as cm_notices_, are already built by now, which is
  // why they are handed *this.
  theKmDaemon = this;
  simulator_time_delay_queue = new SimulatorTimeDelayQueue;
  spool_writer = new JobSpoolWriter(*this);
  _scheduler_registrations = new SchedulerRegistrationManager;
  // These hooks are static and so hold for the whole process. They are set here because
  // initialize, which runs later, opens the way to handlers that create machines, jobs and steps.
  Machine::setFactory(&KmDaemon::allocateMachine);
  Job::_allocFcn = &KmJob::createKmJob;
  Step::_allocFcn = &KmStep::createKmStep;
  JobStartOrder::_allocFcn = &ScheddJobStartOrder::allocScheddJobStartOrder;
  HierJobCmd::_allocFcn = &ScheddJobCmd::allocScheddJobCmd;
  HierMasterPort::_allocFcn = &ScheddMasterPort::allocScheddMasterPort;
  globalScheddFairShareHashtable = new FairShareHashtable("globalScheddFairShareHashtable");
  // The table gets the address of the member, not its value: fairshareQueue is still null here,
  // and a queue stored in it later is seen through that address without a second call.
  globalScheddFairShareHashtable->setFairShareQueue(&fairshareQueue);
}

// Releases in dependency order: first whatever can start new work, then the helpers, then the job
// and step records, and last the queues. Moving a step up can pull an object from under one that
// still uses it.
KmDaemon::~KmDaemon() {
  const char* fn = "KmDaemon::~KmDaemon()";
  // Transactions still running use everything released below.
  closeListeners();
  stopConnections(30000);
  // Must come before the trees are cleared, so that no timer tick works on records being released.
  stopTimers();
  // The queue lets its steps go while their jobs are still here.
  delete simulator_time_delay_queue;
  // Cleared because the teardown goes on: code run by the later steps finds null here instead of a
  // freed queue.
  simulator_time_delay_queue = nullptr;
  delete spool_writer;
  // The job and step records are the daemon's (a shut-down daemon has
  // released them already).
  ScheddTreeGuard treeLock(*this, TracedLock::WRITE, fn);
  // Requires the tree lock, held here for write. The trees' references are dropped while the
  // scheduler registrations and the fair-share table still exist.
  clearScheddTrees(fn);
  // Released by hand, since the guard would otherwise hold the lock through all the deletes below.
  treeLock.release();
  delete _scheduler_registrations;
  delete globalScheddFairShareHashtable;
  cm_notices_.closeQueue();
  // A daemon that was shut down has released its spool queues already.
  delete jobQueue;
  // The queue pointers start out null and delete ignores null, so a daemon destroyed before its
  // queues were made also passes through here.
  delete reservationQueue;
  // Comes after globalScheddFairShareHashtable, which was given the address of this member.
  delete fairshareQueue;
}

// Each initCmd call ties a number and a table name to CommandDriver<T>::run, where T is the
// transaction class that serves the command. A new command needs its class included above and a
// call here. The table name need not match the constant: ControlCmd is entered as "Purge".
void KmDaemon::initialize(int argc, char** argv) {
  // The leading :: matters: a plain exit would be KmDaemon::exit, which runs the ordered shutdown
  // on a daemon that has not started yet.
  if (!parseDaemonArgs(argc, argv)) ::exit(1);
  // Has to precede the registrations: commandTable is used right below without a null test.
  CvNetProcess::initialize(argc, argv);
  // Numbers are registered as their handlers are built; those without one
  // are not served.
  commandTable->initCmd(HierarchicalFailureCmd, "HierarchicalFailureCmd",
                        CommandDriver<HierarchicalFailureIn>::run);
  // Works as a pair with JobArrivedCmd: a number handed out here is noted with the receiver's uid
  // in issuedJobNumbers, and an arriving job has to claim such a number.
  commandTable->initCmd(GetJobidCmd, "GetJobid", CommandDriver<GetJobidInboundTransaction>::run);
  commandTable->initCmd(QueryJobsCmd, "Query", CommandDriver<QueryInboundTransaction>::run);
  commandTable->initCmd(JobArrivedCmd, "JobArrived", CommandDriver<JobArrivedInboundTransaction>::run);
  commandTable->initCmd(SendAllJobsCmd, "SendAllJobs", CommandDriver<SendAllJobsInboundTransaction>::run);
  commandTable->initCmd(MachFailureCmd, "MachFailure", CommandDriver<MachineFailureInboundTransaction>::run);
  commandTable->initCmd(JobStartCmd, "JobStart", CommandDriver<JobStartInboundTransaction>::run);
  commandTable->initCmd(JobModifyCmd, "JobModify", CommandDriver<JobModifyInboundTransaction>::run);
  // Shares its handler with JobStartCmd, so a change to JobStartInboundTransaction affects both
  // orders.
  commandTable->initCmd(ScaleAcrossDispatchTx, "ScaleAcrossDispatch", CommandDriver<JobStartInboundTransaction>::run);
  commandTable->initCmd(ForwardStartdInfoTransaction, "ForwardStartdInfo",
                        CommandDriver<ForwardStartdInfoInboundTransaction>::run);
  commandTable->initCmd(JobStatusCmd, "JobStatus", CommandDriver<StatusUpdateInboundTransaction>::run);
  commandTable->initCmd(HierarchicalStatusCmd, "HierarchicalStatusCmd",
                        CommandDriver<HierarchicalStatusUpdateInboundTransaction>::run);
  commandTable->initCmd(AcctUpdateCmd, "AcctUpdate", CommandDriver<AcctUpdateInboundTransaction>::run);
  commandTable->initCmd(HierarchicalAcctCmd, "HierarchicalAcctCmd",
                        CommandDriver<HierarchicalAcctUpdateInboundTransaction>::run);
  commandTable->initCmd(SchedulerRegistrationCmd, "SchedulerRegistrationCmd",
                        CommandDriver<SchedulerRegistrationInboundTransaction>::run);
  commandTable->initCmd(FairShareOrderCmd, "FairShareOrderCmd", CommandDriver<FairShareOrderInboundTransaction>::run);
  commandTable->initCmd(RmJobStepStartCmd, "RmJobStepStartCmd", CommandDriver<RmStartJobStepInboundTransaction>::run);
  // -- control commands --
  commandTable->initCmd(DrainCmd, "DrainSchedd", CommandDriver<DrainInboundTransaction>::run);
  // The drain, resume, flush and purge handlers call the daemon's state changes with the
  // Configuration lock held exclusively. That lock comes before the daemon's own locks.
  commandTable->initCmd(ResumeCmd, "ResumeSchedd", CommandDriver<ResumeInboundTransaction>::run);
  commandTable->initCmd(FlushCmd, "FlushSchedd", CommandDriver<FlushInboundTransaction>::run);
  commandTable->initCmd(CMnotifyCmd, "CM_Notify", CommandDriver<CMnotifyInboundTransaction>::run);
  commandTable->initCmd(ControlCmd, "Purge", CommandDriver<ControlInboundTransaction>::run);
  commandTable->initCmd(LocalResourcesTx, "LocalResourcesTx", CommandDriver<LocalResourcesInboundTransaction>::run);
  // Switches bit 0x1 of accountingFlags, while the reservation command below switches bit 0x8.
  // From the initial 0x9, turning job accounting off leaves 0x8, so reservation history goes on.
  commandTable->initCmd(ControlAccountingCmd, "ControlAccounting", CommandDriver<ControlAccountingCommand>::run);
  commandTable->initCmd(EnableNegotiatorQueue, "EnableNegotiatorQueue",
                        CommandDriver<EnableNegotiatorQueueInboundTransaction>::run);
  commandTable->initCmd(ControlReservationAccountingCmd, "ControlReservationAccounting",
                        CommandDriver<ControlReservationAccountingCommand>::run);
  commandTable->initCmd(ClearJobQueueKeyCmd, "ClearJobQueueKeyCmd",
                        CommandDriver<ClearJobQueueKeyInboundTransaction>::run);
  // A second number for the handler of EnableNegotiatorQueue; both must stay registered for either
  // sender to be served.
  commandTable->initCmd(RemoteEnableNegotiatorQueue, "RemoteEnableNegotiatorQueue",
                        CommandDriver<EnableNegotiatorQueueInboundTransaction>::run);
  commandTable->initCmd(RESDnotifyCmd, "RESD_Notify", CommandDriver<RESDnotifyInboundTransaction>::run);
  // -- starter requests --
  commandTable->initCmd(BarrierCmd, "Barrier", CommandDriver<BarrierInboundTransaction>::run);
  commandTable->initCmd(SendExecutableCmd, "SendExecutable",
                        CommandDriver<SendExecutableInboundTransaction>::run);
  commandTable->initCmd(SendCredentialsCmd, "SendCredentials",
                        CommandDriver<SendCredentialsInboundTransaction>::run);
  commandTable->initCmd(SendJobStepCmd, "SendJobStep", CommandDriver<SendJobStepInboundTransaction>::run);
  commandTable->initCmd(CompleteJobCmd, "CompleteJob", CommandDriver<CompleteJobInboundTransaction>::run);
  commandTable->initCmd(MpichReadyCmd, "MpichReadyCmd", CommandDriver<MpichReadyInboundTransaction>::run);
  commandTable->initCmd(MpichTerminateStepCmd, "MpichTerminateStepCmd",
                        CommandDriver<MpichTerminateStepInboundTransaction>::run);
  // -- job signals, termination and checks --
  commandTable->initCmd(JobCheckCmd, "JobCheck", CommandDriver<JobCheckInboundTransaction>::run);
  // Taken from the current central manager alone. An answer of 1 means the order was readable and
  // named a step, not that the step was held here.
  commandTable->initCmd(JobTerminateCmd, "JobTerminate", CommandDriver<JobTerminateInboundTransaction>::run);
  commandTable->initCmd(JobControlSigCmd, "JobControlSigCmd",
                        CommandDriver<JobControlSignalInboundTransaction>::run);
  // -- hold flags, idle, preempt and resume --
  commandTable->initCmd(JobFlagsCmd, "JobFlags", CommandDriver<JobFlagsInboundTransaction>::run);
  commandTable->initCmd(JobPreemptCmd, "JobPreempt", CommandDriver<JobPreemptInboundTransaction>::run);
  commandTable->initCmd(JobResumeCmd, "JobResume", CommandDriver<JobResumeInboundTransaction>::run);
  commandTable->initCmd(JobIdleCmd, "JobIdle", CommandDriver<JobIdleInboundTransaction>::run);
  commandTable->initCmd(JobControlResumeCmd, "JobControlResumeCmd",
                        CommandDriver<JobControlResumeInboundTransaction>::run);
  commandTable->initCmd(JobControlPreemptCmd, "JobControlPreempt",
                        CommandDriver<JobControlPreemptInboundTransaction>::run);
  commandTable->initCmd(JobBindCmd, "JobBindCmd", CommandDriver<JobBindInboundTransaction>::run);
  // -- cancel and delete, priority, dependency and resource-manager orders --
  commandTable->initCmd(JobPrioCmd, "JobPrio", CommandDriver<JobPrioInboundTransaction>::run);
  commandTable->initCmd(JobNotRunCmd, "JobNotRun", CommandDriver<JobNotrunInboundTransaction>::run);
  commandTable->initCmd(DeleteJobCmd, "DeleteJob", CommandDriver<JobDeleteInboundTransaction>::run);
  commandTable->initCmd(JobEligibleCmd, "JobEligible", CommandDriver<JobEligibleInboundTransaction>::run);
  // -- history commands --
  commandTable->initCmd(GetHistoryCmd, "GetHistory", CommandDriver<GetHistoryInboundTransaction>::run);
  // -- recovery commands --
}

int KmDaemon::netprocessStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_stream_port() : 9605;
}

// The fallback is one above that of the stream port (9606 against 9605), so the two ports stay
// distinct without a cluster.
int KmDaemon::statusStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_status_port() : 9606;
}

// Assigns in both cases, so whatever the caller had in name is replaced, by an empty string when
// there is no cluster.
void KmDaemon::form_logfilename(string& name) {
  name = CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_log() : string();
}

string KmDaemon::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_debug() : string();
}

// A result of 0 can mean either no cluster or a configured 0; the caller cannot tell them apart.
int KmDaemon::get_max_log_size() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_max_schedd_log() : 0;
}

int KmDaemon::get_trunc_on_open() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_trunc_schedd_log_on_open() : 0;
}

void KmDaemon::exit(int rc) {
  // Stored before shutdown, which ends the process with this value: exit(28) leaves exitcode at
  // 28, and the process ends with status 28.
  exitcode = rc;
  shutdown();
}

int KmDaemon::send_ack(CvStream& s, int ack) {
  // The request was read from this same stream, and route works in whichever direction the stream
  // is set to. Without the switch it would try to read an integer instead of sending ack.
  s.encode();
  int rc = s.route(ack);
  // A failed route is answered as it came and the record is left unended; otherwise the result is
  // that of endofrecord.
  if (rc <= 0) return rc;
  return s.endofrecord(1);
}

// Sends its integer as an Element, where send_ack routes a plain int. Failures are logged here,
// but the caller still has to check the result, which is 0 when a step fails.
int KmDaemon::sendEndingInteger(CvStream& s) {
  // A reply: written whatever the stream last did.
  s.encode();
  Element* e = Element::allocate_int(9);
  int rc = s.route(e);
  if (!rc) {
    dprintfx(D_ALWAYS, "sendEndingInteger: Error routing ending integer.\n");
  } else {
    rc = s.endofrecord(1);
    if (!rc) dprintfx(D_ALWAYS, "sendEndingInteger: Error routing end of record.\n");
  }
  // Reached on success and failure alike, since the branches above do not return; an early return
  // there would leak the element.
  e->deallocate();
  return rc;
}
