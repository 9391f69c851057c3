/*
 * Keeps the central manager's book of steps and machines, places idle steps from a thread of its
 * own and trades orders and notices with the scheduling daemons. Arrivals, notices and machine
 * records change placer_ and steps_ under lock_ and then wake that thread; placeSteps turns the
 * placer's choices into start orders, which end in startAnswered or startGivenBack. Orders are
 * collected under lock_ but queued after it is released, because the destructor of an order that
 * cannot be queued may call back here and take lock_. On the way down the placement thread stops
 * before the queues are shut.
 */
#include "NegotiatorDaemon.h"

#include "CMnotifyOutboundTransaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/common/CvCancelParms.h"
#include "api/common/CvHoldParms.h"
#include "api/common/CvModifyParms.h"
#include "api/common/CvPrioParms.h"
#include "config/CvCluster.h"
#include "config/ConfiguredMachines.h"
#include "config/CvMachine.h"
#include "config/ScheddState.h"
#include "FairShare/FairShareData.h"
#include "FairShare/FairShareHashtable.h"
#include "thread/SemaphoreGuard.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvUserCommand.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "ControlLogInboundTransaction.h"
#include "DaemonsRunsHereInboundTransaction.h"
#include "EnergyAwareInfoInboundTransaction.h"
#include "FairShareDataInboundTransaction.h"
#include "ForwardStartdInfoInboundTransaction.h"
#include "HeartbeatStatusInboundTransaction.h"
#include "HoldInboundTransaction.h"
#include "JobFlagsOutboundTransaction.h"
#include "JobModifyOutboundTransaction.h"
#include "JobNewInboundTransaction.h"
#include "JobPrioOutboundTransaction.h"
#include "JobStartOutboundTransaction.h"
#include "JobTerminateOutboundTransaction.h"
#include "MachineFailureOutboundTransaction.h"
#include "MasterOrderInboundTransaction.h"
#include "ModifyInboundTransaction.h"
#include "PrioInboundTransaction.h"
#include "ProtocolResetInboundTransaction.h"
#include "RemoveInboundTransaction.h"
#include "ScheddInfoInboundTransaction.h"
#include "ScheddResetInboundTransaction.h"
#include "SendAllJobsOutboundTransaction.h"
#include "ScheddShutdownInboundTransaction.h"
#include "StepLimitInboundTransaction.h"
#include "StepNoticeInboundTransaction.h"
#include "util/Debug.h"
#include "util/Ref.h"

// Set by the constructor and cleared as the destructor's last step. Orders test it before they
// report back, so it has to stay set until the queues are drained.
NegotiatorDaemon* NegotiatorDaemon::theNegotiator = nullptr;

namespace {
// The tag under which the daemon takes and drops its references to steps, jobs and machines; a
// reference taken with it is released with it.
const char kRef[] = "NegotiatorDaemon";
// Longer than a worker's connect time-out, so that an order being sent when
// the daemon goes can finish.
constexpr int kQueueDrainMs = 30000;

using QueuedOrders = NegotiatorDaemon::QueuedOrders;

// Hands the orders to their queues and drops the queue references; answers
// the number queued. REQUIRES: lock_ is not held. An order that is never
// queued is destroyed here, and its destructor takes lock_ (a start order
// gives its step back, a terminate order drops the step's cancel mark).
int enqueue_orders(QueuedOrders& orders) {
  int queued = 0;
  for (auto& o : orders) {
    if (o.first->enQueue(o.second)) {
      ++queued;
    } else {
      // A new order has no reference yet, so taking one and dropping it is what destroys it.
      o.second->get_ref(nullptr);
      o.second->rel_ref(nullptr);
    }
    // This reference was taken under lock_ when the order was collected; it kept the queue alive
    // until here, even if the daemon let go of its own meanwhile.
    o.first->rel_ref();
  }
  return queued;
}
}  // namespace

NegotiatorDaemon::NegotiatorDaemon() : fair_share_(new FairShareHashtable("NegotiatorFairShare")) {
  theNegotiator = this;
}

// The order of the steps matters. Listeners, connections and the placement thread stop first, so
// that no new orders come from them; then the queues are shut and drained, during which orders
// still call back into this object; only then are the step and job references dropped and
// theNegotiator cleared.
NegotiatorDaemon::~NegotiatorDaemon() {
  closeListeners();
  stopConnections(10000);
  stopPlacement();
  std::map<std::string, MachineQueue*> queues;
  {
    std::lock_guard<std::mutex> g(lock_);
    queues.swap(schedd_queues_);
    // The prefix keeps the two kinds of queue apart in one map: a host n1 with both has the keys
    // "n1" and "startd n1". Without it one queue would overwrite the other and not be shut down.
    for (auto& q : startd_queues_) queues["startd " + q.first] = q.second;
    startd_queues_.clear();
  }
  // Purged orders give their steps back, which takes lock_.
  for (auto& q : queues) q.second->shutdown();
  // An order still being sent reports its end to this daemon when it
  // finishes: the workers are gone before the daemon is.
  for (auto& q : queues) q.second->drainQueue(kQueueDrainMs);
  // Drops the reference each queue has had since its constructor.
  for (auto& q : queues) q.second->rel_ref();
  std::lock_guard<std::mutex> g(lock_);
  for (auto& r : steps_) {
    if (r.second.step) r.second.step->rel_ref(kRef);
    if (r.second.job) r.second.job->rel_ref(kRef);
  }
  steps_.clear();
  job_steps_.clear();
  theNegotiator = nullptr;
}

// Prints the program's base name: "bin/Corva_negotiator" gives "Corva_negotiator", a name without
// a slash is used whole, and a null argv0 falls back to the fixed name.
void NegotiatorDaemon::printBanner(const char* argv0) {
  const char* base = argv0 ? strrchr(argv0, '/') : nullptr;
  base = base ? base + 1 : (argv0 ? argv0 : "Corva_negotiator");
  printf("%-16s %s  %s  %s  %s  %d\n", base, "0.1", "1", __DATE__, "x86_64 Linux", CV_PROTOCOL_VERSION);
  fflush(stdout);
}

string NegotiatorDaemon::peerName(Machine* m) {
  return m && m->name() ? string(m->name()) : string();
}

// A command filter's result: 0 lets the command run, 1 refuses it. The peer must be both
// authenticated and a cluster daemon; a null identity is refused like any other.
int NegotiatorDaemon::clusterDaemonOnly(const PeerIdentity* id, const char* what) {
  if (id && id->authenticated && id->cluster_daemon) return 0;
  dprintfx(D_ALWAYS, "%s: Order refused from %s: only a cluster daemon may send it.\n", what,
           id && !id->address.empty() ? id->address.c_str() : "an unknown peer");
  return 1;
}

// 0 stands for no interval: it is returned without a cluster configuration and for zero or
// negative settings.
int NegotiatorDaemon::fairShareInterval() {
  int v = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarFairShareInterval) : 0;
  return v > 0 ? v : 0;
}

void NegotiatorDaemon::fairShareData(FairShareHashtable& received, const string& schedd) {
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %d fair-share records in %s from %s.\n", received.size(),
           received.getName().c_str(), schedd.c_str());
  fair_share_->add(&received, "void NegotiatorDaemon::fairShareData(FairShareHashtable&, const string&)");
}

// Answers -1 for a name without a record, which tells it apart from a record with 0 used shares.
// The read lock is held until the value has been taken, because the record found belongs to the
// shared table.
double NegotiatorDaemon::usedShares(const string& name) {
  SemaphoreGuard g(fair_share_->getLock(), SemaphoreGuard::READ);
  FairShareData* d = fair_share_->find(name.c_str());
  return d ? d->getUsedShares() : -1;
}

// How many starters a machine offers. A current machine uses its own setting, any other one and a
// null pointer use the default stanza, and without that stanza kDefaultStarters holds. A current,
// configured machine set to 8 starters but with no execution daemon gives 0, and a negative
// setting also becomes 0. REQUIRES: the Configuration lock is held.
int NegotiatorDaemon::configuredStarters(Machine* m) {
  auto* cm = dynamic_cast<CvMachine*>(m);
  int n = kDefaultStarters;
  if (cm && cm->isCurrent()) {
    n = cm->get_max_starters();
    // A step placed where no execution daemon runs would never start.
    if (!cm->get_startd_runs_here() && ConfiguredMachines::contains(cm->name())) n = 0;
  } else if (CvMachine* def = CvMachine::get_default_machine()) {
    n = def->get_max_starters();
  }
  return n < 0 ? 0 : n;
}

void NegotiatorDaemon::initialize(int argc, char** argv) {
  // Only the second character of -v counts, as for the other daemons.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == 'v') {
      printBanner(argv[0]);
      ::exit(0);
    }
  }
  // Arguments that cannot be parsed end the process before the network side is set up.
  if (!parseDaemonArgs(argc, argv)) ::exit(1);
  CvNetProcess::initialize(argc, argv);
  // Numbers whose handlers are not built are not served.
  commandTable->initCmd(JobNewCmd, "JobNew", CommandDriver<JobNewInboundTransaction>::run);
  // The eight step notices share one handler class; stepNotice later tells them apart by their
  // command number. A new notice needs both an entry here and a case there, since the switch
  // ignores numbers it does not know.
  commandTable->initCmd(JobRemovedCmd, "JobRemoved", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(JobStartedCmd, "JobStarted", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(JobCompletedCmd, "JobCompleted", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(JobRejectedCmd, "JobRejected", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(JobVacatedCmd, "JobVacated", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(ScheddInfoTransaction, "ScheddInfo",
                        CommandDriver<ScheddInfoInboundTransaction>::run);
  commandTable->initCmd(ScheddResetCmd, "ScheddReset", CommandDriver<ScheddResetInboundTransaction>::run);
  commandTable->initCmd(ScheddShutdownCmd, "ScheddShutdown",
                        CommandDriver<ScheddShutdownInboundTransaction>::run);
  commandTable->initCmd(ProtocolResetCmd, "ProtocolReset",
                        CommandDriver<ProtocolResetInboundTransaction>::run);
  commandTable->initCmd(JobModifyCmd, "JobModify", CommandDriver<ModifyInboundTransaction>::run);
  commandTable->initCmd(PrioCmd, "Prio", CommandDriver<PrioInboundTransaction>::run);
  commandTable->initCmd(RemoveCmd, "Remove", CommandDriver<RemoveInboundTransaction>::run);
  commandTable->initCmd(HoldCmd, "Hold", CommandDriver<HoldInboundTransaction>::run);
  commandTable->initCmd(FlushCmd, "Flush", CommandDriver<MasterOrderInboundTransaction>::run);
  commandTable->initCmd(StepLimitCmd, "StepLimit", CommandDriver<StepLimitInboundTransaction>::run);
  commandTable->initCmd(JobPreemptedCmd, "JobPreempted", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(JobResumedCmd, "JobResumed", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(ControlLogCmd, "ControlLog", CommandDriver<ControlLogInboundTransaction>::run);
  commandTable->initCmd(ControlSavelogCmd, "ControlSavelog",
                        CommandDriver<ControlLogInboundTransaction>::run);
  commandTable->initCmd(JobStartingCmd, "JobStarting", CommandDriver<StepNoticeInboundTransaction>::run);
  commandTable->initCmd(SendFairShareDataCmd, "SendFairShareData",
                        CommandDriver<FairShareDataInboundTransaction>::run);
  commandTable->initCmd(SendDaemonsRunsHereCmd, "SendDaemonsRunsHere",
                        CommandDriver<DaemonsRunsHereInboundTransaction>::run);
  commandTable->initCmd(DumplogsCmd, "Dumplogs", CommandDriver<MasterOrderInboundTransaction>::run);
  // A recurring job's arrival takes the same path as a new job.
  commandTable->initCmd(RecurringJobArrivedCmd, "RecurringJobArrived",
                        CommandDriver<JobNewInboundTransaction>::run);
  commandTable->initCmd(SendHeartbeatStatusCmd, "HeartbeatStatus",
                        CommandDriver<HeartbeatStatusInboundTransaction>::run);
  commandTable->initCmd(ForwardStartdInfoTransaction, "ForwardStartdInfo",
                        CommandDriver<ForwardStartdInfoInboundTransaction>::run);
  commandTable->initCmd(DumplocksCmd, "Dumplocks", CommandDriver<MasterOrderInboundTransaction>::run);
  commandTable->initCmd(SendEnergyAwareInfoTransaction, "SendEnergyAwareInfo",
                        CommandDriver<EnergyAwareInfoInboundTransaction>::run);
}

void NegotiatorDaemon::config() {
  if (!init_params()) {
    dprintfx(D_ALWAYS, "%s: cannot start without its configuration.\n", myName());
    // This is the daemon's own exit, which stops the placement and then calls the base class. The
    // return after it keeps the machines from being loaded without a configuration if that call
    // comes back.
    exit(1);
    return;
  }
  loadConfiguredMachines();
  dprintfx(D_ALWAYS, "************************************************\n");
  dprintfx(D_ALWAYS, "**        CORVA_NEGOTIATOR STARTING UP        **\n");
  dprintfx(D_ALWAYS, "************************************************\n");
}

// 9614 is used as long as no cluster configuration is loaded.
int NegotiatorDaemon::netprocessStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarCentralManagerStreamPort) : 9614;
}

void NegotiatorDaemon::form_logfilename(string& name) {
  name = CvConfig::this_cluster ? CvConfig::this_cluster->get_string(CV_VarCentralManagerLog) : string();
}

string NegotiatorDaemon::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_string(CV_VarNegotiatorDebug) : string();
}

void NegotiatorDaemon::startThreads() {
  CvNetProcess::startThreads();
  // A port that could not be opened has asked the process to end.
  if (shutdownRequested()) return;
  int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarCentralManagerCollectorPort) : 0;
  // A second listener is opened only for a port of its own. With 0, or with the number the stream
  // port already listens on, there is nothing more to open.
  if (port > 0 && port != netprocessStreamPort()) {
    collector_port_ = openStreamListener(port);
    if (collector_port_ < 0) {
      dprintfx(D_ALWAYS, "%s: cannot listen on the collector port %d.\n", myName(), port);
      exit(1);
      return;
    }
  }
  // Listening now: the master of this machine tells the cluster who the
  // central manager is.
  auto* notice = new CMnotifyOutboundTransaction();
  // Holding a reference across the call keeps the notice valid whatever the queue does with it;
  // the release below destroys it if it was not queued.
  notice->get_ref(nullptr);
  if (!queueStreamMaster(notice))
    dprintfx(D_ALWAYS, "%s: no master port configured; the master is not told the central manager is up.\n",
             myName());
  notice->rel_ref(nullptr);
  // Under lock_: a SIGTERM during start-up stops the placement from the
  // signal thread meanwhile.
  std::lock_guard<std::mutex> g(lock_);
  // Must be false before the thread starts, because placementLoop returns as soon as it sees
  // stopping_ set.
  stopping_ = false;
  placement_thread_ = std::thread([this] { placementLoop(); });
}

void NegotiatorDaemon::handleSighup() {
  dprintfx(D_ALWAYS, "SIGHUP occurred. Rereading configuration files.\n");
  configLock.lockConfigWrite(__PRETTY_FUNCTION__);
  init_params();
  // Released before loadConfiguredMachines, which takes the read side of the same lock itself.
  configLock.unlockConfig(__PRETTY_FUNCTION__);
  loadConfiguredMachines();
  // Changed starter counts may have made room for steps that were waiting.
  wake();
}

void NegotiatorDaemon::handleSigterm() {
  dprintfx(D_ALWAYS, "SIGTERM occurred, exiting.\n");
  exit(0);
}

// The placement thread is stopped before the base class ends the process, so no placement round
// runs during the shutdown.
void NegotiatorDaemon::exit(int rc) {
  stopPlacement();
  CvNetProcess::exit(rc);
}

// Brings the placer's machine table in line with the configuration. The counts are gathered under
// the Configuration lock and applied under lock_ after that one is released, so the two are not
// held together here. Machines that the configuration no longer names are not removed; they go
// over to the default stanza's count.
void NegotiatorDaemon::loadConfiguredMachines() {
  std::vector<std::pair<std::string, int>> counts;
  // The snapshot holds a reference to each machine, which the loop drops whether or not the
  // machine is used.
  std::vector<Machine*> all = Machine::snapshot(kRef);
  configLock.lockConfigRead(__PRETTY_FUNCTION__);
  // Administrators are known by the authenticated user names of CORVA_ADMIN.
  if (CvConfig::this_cluster)
    CvUserCommand::setAdministrators(CvConfig::this_cluster->get_administrator_list());
  for (Machine* m : all) {
    // "default" names the stanza with the fallback values, not a machine that can take steps.
    if (m->name() && strcmp(m->name(), "default") != 0) {
      auto* cm = dynamic_cast<CvMachine*>(m);
      // Configured machines, and those learnt from records, which follow the
      // default stanza.
      counts.emplace_back(m->name(), (cm && cm->isCurrent()) ? configuredStarters(m) : -1);
    }
    m->rel_ref(kRef);
  }
  int fallback = configuredStarters(nullptr);
  configLock.unlockConfig(__PRETTY_FUNCTION__);
  std::lock_guard<std::mutex> g(lock_);
  // -1 marks a machine without a current stanza. With a fallback of 2, a current machine set to 4
  // gets 4, a learnt machine marked -1 gets 2 if the placer has it, and one the placer does not
  // have is left out.
  for (const auto& c : counts) {
    if (c.second >= 0)
      placer_.setMachine(c.first, c.second);
    else if (placer_.hasMachine(c.first))
      placer_.setMachine(c.first, fallback);
  }
}

// Takes the idle steps of a job into the book. The same job may arrive again, for instance after a
// request for all jobs, so a step already known is either refreshed or, once it is past idle, left
// with the objects it has. The wake comes after lock_ is released, since wake takes it too.
void NegotiatorDaemon::jobArrived(Job* job, const string& schedd) {
  int added = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!schedd.empty()) heard_schedds_.insert(schedd.c_str());
    Job::cursor_t c = nullptr;
    for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
      // Steps in another state are not for placement, and a step without an id could not be found
      // again.
      if (s->state() != Step::STATE_IDLE || s->id().empty()) continue;
      std::string id = s->id().c_str();
      StepPlacer::State before;
      // Asked before addStep, so that the state is the one from before this arrival.
      bool known = placer_.stepState(id, before);
      int machines = machinesWanted(s);
      if (!placer_.addStep(id, schedd.c_str(), machines)) {
        dprintfx(D_ALWAYS,
                 "JOB_NEW: Step %s from %s is not taken (machines %d, or known from another schedd).\n",
                 id.c_str(), schedd.c_str(), machines);
        continue;
      }
      // A step that arrives held waits for its release.
      if (holdsStep(s) && !placer_.held(id)) {
        placer_.setHeld(id, schedd.c_str(), true);
        dprintfx(D_ALWAYS, "JOB_NEW: Step %s from %s is held; it waits for its release.\n", id.c_str(),
                 schedd.c_str());
      }
      // A step being started or running keeps the object its order carries.
      if (known && before != StepPlacer::State::Refused && before != StepPlacer::State::Idle) continue;
      // A step that is idle or refused may have an older record. It has to go first: overwriting
      // it would leak its two references and list the id twice under the job.
      dropRecord(id);
      StepRecord& r = steps_[id];
      r.step = s;
      r.job = job;
      // The record keeps step and job alive until dropRecord or the destructor releases them.
      s->get_ref(kRef);
      job->get_ref(kRef);
      job_steps_[job->id().c_str()].push_back(id);
      ++added;
    }
  }
  dprintfx(D_TRANSACTION, "JOB_NEW: Job %s: %d idle step(s) taken from schedd on %s.\n", job->id().c_str(),
           added, schedd.c_str());
  if (added) wake();
}

// Takes one step out of steps_ and job_steps_ and drops both references; an unknown id is ignored.
// REQUIRES: lock_ is held.
void NegotiatorDaemon::dropRecord(const std::string& id) {
  auto it = steps_.find(id);
  if (it == steps_.end()) return;
  if (it->second.step) it->second.step->rel_ref(kRef);
  if (Job* job = it->second.job) {
    auto js = job_steps_.find(job->id().c_str());
    if (js != job_steps_.end()) {
      std::vector<std::string>& ids = js->second;
      ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
      // An empty list must not stay behind, because namedSteps reads the first id of any list it
      // finds.
      if (ids.empty()) job_steps_.erase(js);
    }
    // Released only now, since the job's id was needed above and this may be the last reference.
    job->rel_ref(kRef);
  }
  steps_.erase(it);
}

// Adds up the instances the step's nodes ask for, each node counting for at least one: minimums of
// 2, 0 and 3 give 2 + 1 + 3 = 6. A step without nodes still wants one machine.
int NegotiatorDaemon::machinesWanted(Step* step) {
  int wanted = 0;
  for (int i = 0; i < step->nodeCount(); ++i) wanted += std::max(step->getNode(i)->minInstances(), 1);
  return wanted > 0 ? wanted : 1;
}

void NegotiatorDaemon::assignNodes(Step* step) {
  // The step's nodes take the chosen machines in turn, each as many as it
  // asks for, and its tasks get their instances on them, as a placement
  // hands them to the scheduling daemon.
  int nodes = step->nodeCount();
  if (nodes < 1) return;
  std::vector<CvMachine*> chosen;
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = step->machines().first(c); m; m = step->machines().next(c)) chosen.push_back(m);
  // A step that was placed before still has the machines of that placement on its nodes.
  for (int i = 0; i < nodes; ++i) step->getNode(i)->machines().clear();
  size_t at = 0;
  for (int i = 0; i < nodes; ++i) {
    Node* n = step->getNode(i);
    for (int k = std::max(n->minInstances(), 1); k > 0 && at < chosen.size(); --k) n->addMachine(*chosen[at++]);
  }
  // Machines left over go round the nodes one at a time. With nodes asking for 2 and 1 and the
  // machines a to e, the loop above gives a and b to the first node and c to the second; here d
  // goes to the first and e to the second.
  for (int i = 0; at < chosen.size(); ++at, i = (i + 1) % nodes) step->getNode(i)->addMachine(*chosen[at]);
  // Every instance of a task other than the master task gets the step's
  // next task id, from 0: node by node, machine by machine, task by task,
  // the order in which the instances take their task's ids. A parallel
  // step's launcher finds its tasks by these ids.
  int next_id = 0;
  // For one node on two machines with a task of numTasks 2, the ids are 0 and 1 on the first
  // machine and 2 and 3 on the second. The old ids are cleared first, so that a second placement
  // starts again at 0.
  for (int i = 0; i < nodes; ++i) {
    Node* n = step->getNode(i);
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc)) t->taskIds().clear();
    Node::machine_cursor_t mc = nullptr;
    for (CvMachine* m = n->getFirstMachine(mc); m; m = n->getNextMachine(mc)) {
      tc = nullptr;
      for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc))
        for (int k = 0; !t->isMaster() && k < t->numTasks(); ++k) t->taskIds().insert(next_id++);
    }
  }
  // Comes after the machines and the task ids are set, which the instances are built from.
  step->addTaskInstances();
  // An interactive job's step runs no master task: its launcher starts the
  // parallel tasks alone, so the submitted master task is given no instance.
  Job* job = step->job();
  if (job && job->stepType() == Job::INTERACTIVE)
    for (int i = 0; i < nodes; ++i) {
      ContextList<Task>::cursor_t tc = nullptr;
      Node* n = step->getNode(i);
      int cleared = 0;
      for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc))
        if (t->isMaster()) {
          cleared += t->taskInstances().size();
          t->taskInstances().clearList();
        }
      // They were counted among the instances of the node's first machine.
      Node::machine_cursor_t mc = nullptr;
      // getFirstMachine moves the cursor to the first machine, and machineUsage then reads the
      // usage at that cursor, so the order of the two calls counts. With nothing cleared the usage
      // is left alone; a count of 5 with 1 cleared becomes 4.
      NodeMachineUsage* usage = cleared && n->getFirstMachine(mc) ? n->machineUsage(mc) : nullptr;
      if (usage) usage->count(usage->count() - cleared);
    }
}

// Applies a scheduling daemon's notice to the book. The placer is given the step id, the sender
// and the dispatch time and says whether they fit a step it knows; if not, the notice is logged
// and changes nothing. freed is set when a placement ended, which gives the placement thread
// something to do.
void NegotiatorDaemon::stepNotice(int command, const string& schedd, const string& step_id, time_t dispatch,
                                  const string& machine, bool held) {
  std::string id = step_id.c_str();
  std::string owner = schedd.c_str();
  bool taken = false;
  bool freed = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    switch (command) {
      case JobStartingCmd:
      case JobStartedCmd:
      case JobResumedCmd:
        taken = placer_.running(id, owner, dispatch);
        break;
      case JobCompletedCmd:
      case JobRemovedCmd:
        taken = freed = placer_.ended(id, owner, dispatch);
        // The record goes only when the placer accepted the end, so a notice that does not match
        // cannot remove a step that is still in the book.
        if (taken) dropRecord(id);
        break;
      case JobVacatedCmd:
      case JobPreemptedCmd:
        taken = freed = placer_.vacated(id, owner, dispatch);
        // A step its owner held is vacated with the hold-and-vacate flag,
        // placed or waiting: from now on it waits for its release, which
        // its owner may give.
        if (held && !placer_.held(id) && placer_.setHeld(id, owner, true)) {
          taken = true;
          // releaseSteps lets an owner who is no administrator lift only a user hold, so the kept
          // copy has to show one.
          auto rec = steps_.find(id);
          if (rec != steps_.end() && rec->second.step) rec->second.step->setFlag(Step::FLAG_USER_HOLD);
          dprintfx(D_ALWAYS, "HOLD: Step %s is held by the schedd on %s: vacated on its owner's hold.\n",
                   id.c_str(), owner.c_str());
        }
        break;
      case JobRejectedCmd:
        taken = freed =
            placer_.rejected(id, owner, dispatch, machine.c_str(), time(nullptr) + kRejectAvoidSeconds);
        break;
      default:
        break;
    }
  }
  if (!taken)
    dprintfx(D_TRANSACTION,
             "STEP_NOTICE: Notice %d for step %s from %s does not match a placed step; ignored.\n", command,
             id.c_str(), owner.c_str());
  if (freed) wake();
}

// Starts afresh with a scheduling daemon: its idle steps are forgotten and it is asked for all its
// jobs, which come back through jobArrived. Steps that are not idle keep their records.
void NegotiatorDaemon::scheddReset(const string& schedd) {
  QueuedOrders orders;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const std::string& id : placer_.forgetIdle(schedd.c_str())) dropRecord(id);
    // Marked as heard, so that the daemon's next machine record does not ask for the jobs a second
    // time.
    if (!schedd.empty()) heard_schedds_.insert(schedd.c_str());
    // What the daemon holds now, read back: a job notice may have come on
    // another connection ahead of the reset, and its steps were just
    // forgotten.
    if (stopping_ || schedd.empty()) return;
    MachineQueue* q = scheddQueue(schedd.c_str());
    // Taken while lock_ still protects the queue table; enqueue_orders drops it after the order is
    // handed over.
    q->get_ref();
    orders.emplace_back(q, new SendAllJobsOutboundTransaction(schedd));
  }
  enqueue_orders(orders);
}

// Handles a machine record for both roles of a machine: scheduling daemon if schedd is given,
// execution daemon if one runs there. Answers the number of job requests queued, 0 or 1.
int NegotiatorDaemon::machineRecord(CvMachine* m, const string& schedd) {
  if (!m) return 0;
  int asked = 0;
  if (!schedd.empty()) {
    QueuedOrders orders;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The insert succeeds only for a name not heard before, so the jobs are asked for once.
      // stopping_ is tested first, so a daemon on its way down neither marks the name nor creates
      // a queue.
      if (!stopping_ && heard_schedds_.insert(schedd.c_str()).second) {
        MachineQueue* q = scheddQueue(schedd.c_str());
        q->get_ref();
        orders.emplace_back(q, new SendAllJobsOutboundTransaction(schedd));
      }
    }
    if (!orders.empty()) {
      dprintfx(D_ALWAYS, "SCHEDD_INFO: First record from the schedd on %s; asking it for its jobs.\n",
               schedd.c_str());
      asked = enqueue_orders(orders);
    }
    // A daemon that is draining, drained, flushing or flushed refuses every
    // start order; its steps wait for it rather than be refused again.
    int state = m->get_schedd_state();
    bool open = state == scheddRunning;
    bool changed;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Tells whether the state changed, so repeated records with the same state cause no log line
      // and no placement round.
      changed = placer_.setScheddOpen(schedd.c_str(), open);
    }
    if (changed && open) {
      dprintfx(D_ALWAYS, "SCHEDD_INFO: Schedd on %s runs again; its steps are placed again.\n",
               schedd.c_str());
      wake();
    } else if (changed) {
      dprintfx(D_ALWAYS, "SCHEDD_INFO: Schedd on %s takes no new steps (state %d); its steps wait.\n",
               schedd.c_str(), state);
    }
  }
  // Called without lock_, which startdMachine takes itself.
  if (m->name() && m->get_startd_runs_here()) startdMachine(m->name(), true);
  return asked;
}

// Marks an execution machine as up or down and adds it to the placer if it is new; a known machine
// keeps its count. Answers the number of failure notices queued, which is 0 for a machine that is
// up. An empty name and the default stanza's name are ignored.
int NegotiatorDaemon::startdMachine(const string& name, bool up) {
  if (name.empty() || name == "default") return 0;
  // Runs in a transaction, which holds the Configuration lock.
  Machine* m = Machine::find_machine(name.c_str(), 1);
  int starters = configuredStarters(m);
  if (m) m->rel_ref(kRef);
  QueuedOrders orders;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!placer_.hasMachine(name.c_str())) placer_.setMachine(name.c_str(), starters);
    // Must come before setMachineUp: machineFailed does nothing for a machine already marked down,
    // so in the other order no scheduling daemon would hear of the failure.
    if (!up) machineFailed(name.c_str(), orders);
    placer_.setMachineUp(name.c_str(), up);
  }
  int told = enqueue_orders(orders);
  if (up) wake();
  return told;
}

// Like startdMachine with up false, but it neither looks at the configuration nor adds an unknown
// machine, so the Configuration lock is not needed.
int NegotiatorDaemon::startdMachineKnownDown(const string& name) {
  QueuedOrders orders;
  {
    std::lock_guard<std::mutex> g(lock_);
    machineFailed(name.c_str(), orders);
    placer_.setMachineUp(name.c_str(), false);
  }
  return enqueue_orders(orders);
}

// Adds one failure notice to orders for each step placed on the machine and answers how many. The
// caller queues them after it has released lock_. REQUIRES: lock_ is held.
int NegotiatorDaemon::machineFailed(const std::string& name, QueuedOrders& orders) {
  // Told once, when the machine goes from up to down.
  if (!placer_.machineUp(name)) return 0;
  int told = 0;
  for (const std::string& id : placer_.placedOn(name)) {
    const std::string* schedd = placer_.stepOwner(id);
    if (!schedd) continue;
    dprintfx(D_ALWAYS, "MACH_FAILURE: Machine %s of step %s stopped reporting; its schedd is told.\n",
             name.c_str(), id.c_str());
    MachineQueue* q = scheddQueue(*schedd);
    q->get_ref();
    orders.emplace_back(q, new MachineFailureOutboundTransaction(id, {name}));
    ++told;
  }
  return told;
}

// Gives the scheduling daemon's answer to the placer, with a time kJobKeyRetrySeconds ahead for an
// answer that calls for a later try. Any answer but 1 means the step did not start, so the
// placement runs again.
void NegotiatorDaemon::startAnswered(const string& step_id, time_t dispatch, int answer) {
  {
    std::lock_guard<std::mutex> g(lock_);
    placer_.startAnswered(step_id.c_str(), dispatch, answer, time(nullptr) + kJobKeyRetrySeconds);
  }
  if (answer == -1)
    dprintfx(D_ALWAYS, "JOB_START: Step %s was refused by its schedd; it waits for a change.\n",
             step_id.c_str());
  if (answer != 1) wake();
}

// Reached from a start order's destructor, possibly on a queue's worker thread, so no caller may
// hold lock_.
void NegotiatorDaemon::startGivenBack(const string& step_id, time_t dispatch) {
  {
    std::lock_guard<std::mutex> g(lock_);
    placer_.giveBack(step_id.c_str(), dispatch);
  }
  wake();
}

int NegotiatorDaemon::cancelSteps(const CvCancelParms& parms, const string& issuer) {
  // An empty list below matches every step, so a request with both lists empty would remove
  // everything in the book.
  if (parms.Userlist.size() == 0 && parms.Hostlist.size() == 0) {
    dprintfx(D_ALWAYS, "REMOVE: Cancel request of %s names no user and no host; nothing is removed.\n",
             issuer.c_str());
    return 0;
  }
  QueuedOrders orders;
  int named = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& r : steps_) {
      const std::string* schedd = placer_.stepOwner(r.first);
      if (!schedd || !r.second.job) continue;
      string owner = r.second.job->credential() ? r.second.job->credential()->userName() : string();
      // Both filters must fit when both are given: with user u1 and host h1, a step of u1 that
      // belongs to host h2 stays.
      if (parms.Userlist.size() > 0 && !parms.Userlist.find(owner)) continue;
      if (parms.Hostlist.size() > 0 && !parms.Hostlist.find(string(schedd->c_str()))) continue;
      // Counted before the permission check, so that the closing log line speaks of unknown steps
      // only when nothing matched, not when a match was refused.
      ++named;
      if (!RemoveInboundTransaction::mayCancel(issuer, owner)) {
        dprintfx(D_ALWAYS, "REMOVE: %s may not cancel step %s of %s; refused.\n", issuer.c_str(),
                 r.first.c_str(), owner.empty() ? "an unknown owner" : owner.c_str());
        continue;
      }
      // An order for this step is already on its way; a second request sends none and does not add
      // to the result.
      if (placer_.cancelling(r.first)) continue;
      // The mark stays until the step ends, or until terminateGivenUp clears it because the order
      // was refused or not delivered.
      placer_.setCancelling(r.first, true);
      dprintfx(D_TRANSACTION, "REMOVE: Step %s of %s is removed by %s.\n", r.first.c_str(), owner.c_str(),
               issuer.c_str());
      MachineQueue* q = scheddQueue(*schedd);
      q->get_ref();
      orders.emplace_back(
          q, new JobTerminateOutboundTransaction(string(r.first.c_str()), issuer, TERMINATE_BY_REMOVE));
    }
  }
  if (named == 0)
    dprintfx(D_ALWAYS, "REMOVE: Cancel request of %s names no step known here.\n", issuer.c_str());
  return enqueue_orders(orders);
}

void NegotiatorDaemon::terminateAnswered(const string& step_id, int answer) {
  // A step the scheduling daemon has taken to remove leaves the book with
  // its end notice; one it could not read the order for may be placed again.
  if (answer == 1) return;
  dprintfx(D_ALWAYS, "TERMINATE_STEP: Schedd refused the terminate order for step %s (%d).\n",
           step_id.c_str(), answer);
  terminateGivenUp(step_id);
}

void NegotiatorDaemon::terminateGivenUp(const string& step_id) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // A false answer means there was no mark to clear, for example because the step has left the
    // book, and then there is nothing to place.
    if (!placer_.setCancelling(step_id.c_str(), false)) return;
  }
  wake();
}

bool NegotiatorDaemon::cancelling(const string& step_id) {
  std::lock_guard<std::mutex> g(lock_);
  return placer_.cancelling(step_id.c_str());
}

// Sets or lifts the hold of the named steps on the word of the scheduling daemon that owns them,
// and answers how many changed. A step named twice, by itself and through its job, counts once:
// the second time its state already matches.
int NegotiatorDaemon::holdSteps(const CvHoldParms& parms, const string& schedd) {
  const char* from = schedd.empty() ? "an unknown peer" : schedd.c_str();
  // The decoder takes only the four kinds: the two holds and the two releases.
  bool on = parms.Type == CV_HOLD_USER || parms.Type == CV_HOLD_SYSTEM;
  const char* what = on ? "held" : "released";
  std::vector<std::string> ids;
  for (int i = 0; i < parms.Steplist.size(); ++i)
    ids.push_back(const_cast<Vector<string>&>(parms.Steplist)[i].c_str());
  int changed = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < parms.Joblist.size(); ++i) {
      auto js = job_steps_.find(const_cast<Vector<string>&>(parms.Joblist)[i].c_str());
      // A job stands for those of its steps that are in the book now; an unknown job adds nothing.
      if (js != job_steps_.end()) ids.insert(ids.end(), js->second.begin(), js->second.end());
    }
    for (const std::string& id : ids) {
      // A step the sender does not own is left alone, whoever else owns it.
      const std::string* owner = placer_.stepOwner(id);
      if (schedd.empty() || !owner || *owner != schedd.c_str()) {
        dprintfx(D_ALWAYS, "HOLD: Step %s is not known here as a step of the schedd on %s; not %s.\n",
                 id.c_str(), from, what);
        continue;
      }
      // The step's copy keeps the kind of hold, which a user's release
      // looks at.
      auto rec = steps_.find(id);
      if (rec != steps_.end() && rec->second.step) {
        // The flags change before the check below, so a system hold on a step already held by its
        // user is still recorded, although the placer sees no change. A release clears both kinds.
        Step* st = rec->second.step;
        if (parms.Type == CV_HOLD_USER) st->setFlag(Step::FLAG_USER_HOLD);
        if (parms.Type == CV_HOLD_SYSTEM) st->setFlag(Step::FLAG_SYSTEM_HOLD);
        if (!on) st->clearFlag(Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD);
      }
      if (placer_.held(id) == on) continue;
      placer_.setHeld(id, *owner, on);
      ++changed;
      dprintfx(D_ALWAYS, "HOLD: Step %s is %s by the schedd on %s.\n", id.c_str(), what, from);
    }
  }
  if (changed && !on) wake();
  return changed;
}

bool NegotiatorDaemon::held(const string& step_id) {
  std::lock_guard<std::mutex> g(lock_);
  return placer_.held(step_id.c_str());
}

// Finds or creates the one queue for a scheduling daemon's host. The port is read when the queue
// is created, and 9605 serves without a cluster configuration. Callers take their own reference
// before they release lock_. REQUIRES: lock_ is held.
MachineQueue* NegotiatorDaemon::scheddQueue(const std::string& host) {
  auto it = schedd_queues_.find(host);
  if (it != schedd_queues_.end()) return it->second;
  int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_stream_port() : 9605;
  // The constructor's reference is the daemon's; the destructor drops it.
  auto* q = new MachineQueue(host.c_str(), port, SockStream, AfInet);
  q->setRetryDelay(500, 5000);
  schedd_queues_[host] = q;
  return q;
}

int NegotiatorDaemon::queueStartd(const string& host, OutboundTransAction* t) {
  MachineQueue* q = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_) return 0;
    std::string key(host.c_str());
    auto it = startd_queues_.find(key);
    if (it != startd_queues_.end()) {
      q = it->second;
    } else {
      int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_stream_port() : 9611;
      // The constructor's reference is the daemon's; the destructor drops it.
      q = new MachineQueue(host.c_str(), port, SockStream, AfInet);
      q->setRetryDelay(500, 5000);
      startd_queues_[key] = q;
    }
    // Keeps the queue alive for enQueue below, which runs after lock_ is released and may meet the
    // destructor letting go of the queue.
    q->get_ref();
  }
  int queued = q->enQueue(t);
  q->rel_ref();
  return queued;
}

// Runs one placement round: the placer picks steps and machines, each pick is written into the
// step, and a start order is made for it. Answers the number of orders queued. The whole round
// runs under lock_, so no notice can change a step between the choice and its order.
int NegotiatorDaemon::placeSteps() {
  QueuedOrders orders;
  {
    std::lock_guard<std::mutex> g(lock_);
    time_t now = time(nullptr);
    for (StepPlacer::Start& st : placer_.place(now)) {
      auto it = steps_.find(st.step_id);
      if (it == steps_.end() || !it->second.step) {
        // The placer has already booked the placement; without a step to send it must be taken
        // back, or its machines would stay occupied.
        placer_.giveBack(st.step_id, st.dispatch_time);
        continue;
      }
      Step* step = it->second.step;
      step->machines().clear();
      int oldest = -1;
      bool unknown = false;
      for (const std::string& name : st.machines) {
        Machine* pm = Machine::get_machine(name.c_str());
        auto* cm = dynamic_cast<CvMachine*>(pm);
        if (cm) {
          step->machines().add(*cm);
          int v = cm->getLastKnownVersion();
          if (v < 0) unknown = true;
          // The step gets the lowest version among its machines, but -1 as soon as one is unknown:
          // versions 3 and 5 give 3, while 3 and -1 give -1. A name that is no configured machine
          // object counts as unknown too.
          if (oldest < 0 || (v >= 0 && v < oldest)) oldest = v;
        } else {
          unknown = true;
        }
        if (pm) pm->rel_ref(kRef);
      }
      step->setOldestCVVersion(unknown ? -1 : oldest);
      step->dispatchTime(st.dispatch_time);
      // Needs the step's machine list filled, which the loop above has done.
      assignNodes(step);
      dprintfx(D_TRANSACTION, "NEGOTIATE: Step %s placed on %d machine(s), first %s.\n", st.step_id.c_str(),
               static_cast<int>(st.machines.size()), st.machines.empty() ? "" : st.machines[0].c_str());
      MachineQueue* q = scheddQueue(st.schedd);
      q->get_ref();
      // The order takes its own reference to the step here, still under lock_, so the step
      // outlives a dropRecord that comes before the order is sent.
      orders.emplace_back(q, new JobStartOutboundTransaction(step, st.dispatch_time));
    }
  }
  return enqueue_orders(orders);
}

// Asks for a placement round. It takes lock_, so it must not be called with lock_ held. dirty_
// keeps the request if the thread is busy, as a notification alone would be lost then.
void NegotiatorDaemon::wake() {
  std::lock_guard<std::mutex> g(lock_);
  dirty_ = true;
  wake_cv_.notify_all();
}

void NegotiatorDaemon::placementLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(lock_);
      // Comes back after a second even without a wake, so steps that wait for a point in time get
      // their round too.
      wake_cv_.wait_for(g, std::chrono::seconds(1), [this] { return dirty_ || stopping_; });
      if (stopping_) return;
      // Cleared before the round, not after it, so that a change made while placeSteps runs leads
      // to another round.
      dirty_ = false;
    }
    placeSteps();
  }
}

// Ends the placement thread and may be called more than once. The thread object is moved out under
// lock_, so just one caller joins it; the placement thread itself does not, because a thread
// cannot join itself.
void NegotiatorDaemon::stopPlacement() {
  std::thread placing;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
    wake_cv_.notify_all();
    if (placement_thread_.joinable() && placement_thread_.get_id() != std::this_thread::get_id())
      placing = std::move(placement_thread_);
  }
  // Joined without lock_, which the placement takes on its way out.
  if (placing.joinable()) placing.join();
}

int NegotiatorDaemon::idleSteps() {
  std::lock_guard<std::mutex> g(lock_);
  return placer_.idleCount();
}

int NegotiatorDaemon::freeSlots(const string& machine) {
  std::lock_guard<std::mutex> g(lock_);
  return placer_.freeSlots(machine.c_str());
}

// A step is held if its flags say so or if its step variables ask for a hold. Both have to be
// clear before it can be placed, which is why releaseSteps works on both.
bool NegotiatorDaemon::holdsStep(Step* step) {
  if (!step) return false;
  if (step->flags() & kHoldBits) return true;
  StepVars::hold_t h = step->getStepVars().hold();
  return h == StepVars::USER_HOLD || h == StepVars::SYSTEM_HOLD || h == StepVars::USERSYS_HOLD;
}

string NegotiatorDaemon::ownerOf(const StepRecord& r) {
  return r.job && r.job->credential() ? r.job->credential()->userName() : string();
}

// Turns step names and job names into step ids, in the order named and without repeats. A name is
// looked up as a step first and as a job second; one that is neither is left out. REQUIRES: lock_
// is held.
std::vector<std::string> NegotiatorDaemon::namedSteps(const Vector<string>& steps,
                                                      const Vector<string>& jobs) {
  std::vector<std::string> out;
  auto add = [&](const std::string& id) {
    for (const std::string& o : out)
      if (o == id) return;
    out.push_back(id);
  };
  for (const Vector<string>* list : {&steps, &jobs}) {
    for (int i = 0; i < list->size(); ++i) {
      std::string name = const_cast<Vector<string>&>(*list)[i].c_str();
      if (steps_.count(name)) {
        add(name);
        continue;
      }
      // A job's steps in the order the job lists them.
      auto js = job_steps_.find(name);
      if (js == job_steps_.end()) continue;
      // The list has at least one id, since dropRecord erases lists that become empty.
      Job* job = steps_[js->second.front()].job;
      Job::cursor_t c = nullptr;
      for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c))
        if (steps_.count(s->id().c_str())) add(s->id().c_str());
    }
  }
  return out;
}

template <class F>
void NegotiatorDaemon::forPermittedSteps(const Vector<string>& steps, const Vector<string>& jobs,
                                         const string& issuer, bool need_step, const char* prefix,
                                         const char* what, F f) {
  // Calls f for each named step that the issuer may act on. f runs under the caller's lock_, so it
  // may collect orders and call scheddQueue, but must not queue orders or call wake. With
  // need_step, steps whose record has no step object are passed over.
  for (const std::string& id : namedSteps(steps, jobs)) {
    StepRecord& r = steps_[id];
    const std::string* schedd = placer_.stepOwner(id);
    if (!schedd || (need_step && !r.step)) continue;
    string owner = ownerOf(r);
    if (!RemoveInboundTransaction::mayCancel(issuer, owner)) {
      dprintfx(D_ALWAYS, "%s: %s may not %s step %s of %s; refused.\n", prefix, issuer.c_str(), what,
               id.c_str(), owner.empty() ? "an unknown owner" : owner.c_str());
      continue;
    }
    f(id, r, *schedd, owner);
  }
}

int NegotiatorDaemon::releaseSteps(const CvHoldParms& parms, const string& issuer) {
  bool admin = CvUserCommand::isAdministrator(issuer) != 0;
  QueuedOrders orders;
  int changed = 0;
  bool freed = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    forPermittedSteps(
        parms.Steplist, parms.Joblist, issuer, true, "HOLD", "release",
        [&](const std::string& id, StepRecord& r, const std::string& schedd, const string& owner) {
          Step* s = r.step;
          // The placer and the kept copy may differ, so a step counts as not held only if both say
          // so.
          if (!placer_.held(id) && !holdsStep(s)) {
            dprintfx(D_ALWAYS, "HOLD: Step %s is not held; nothing to release.\n", id.c_str());
            return;
          }
          StepVars::hold_t asked = s->getStepVars().hold();
          bool user_hold = s->flagIsSet(Step::FLAG_USER_HOLD) || asked == StepVars::USER_HOLD ||
                           asked == StepVars::USERSYS_HOLD;
          if (!admin && !user_hold) {
            dprintfx(D_ALWAYS, "HOLD: Step %s is on system hold; only an administrator may release it.\n",
                     id.c_str());
            return;
          }
          // Only an administrator lifts a system hold.
          unsigned clear =
              Step::FLAG_USER_HOLD | (admin ? Step::FLAG_SYSTEM_HOLD | Step::FLAG_MOVE_JOB_HOLD : 0u);
          // An administrator clears every kind of hold, an owner just the user's part. If an owner
          // releases a step on USERSYS_HOLD, the variable becomes SYSTEM_HOLD, holdsStep stays
          // true, and the placer goes on holding the step.
          s->flags(s->flags() & ~clear);
          StepVars& v = s->getStepVars();
          if (v.hold() == StepVars::USER_HOLD || admin)
            v.hold(StepVars::NO_HOLD);
          else if (v.hold() == StepVars::USERSYS_HOLD)
            v.hold(StepVars::SYSTEM_HOLD);
          bool still = holdsStep(s);
          placer_.setHeld(id, schedd, still);
          // One step that is really free is enough for a placement round; steps that keep a system
          // hold do not ask for one.
          if (!still) freed = true;
          dprintfx(D_ALWAYS, "HOLD: Step %s of %s is released by %s%s.\n", id.c_str(), owner.c_str(),
                   issuer.c_str(), still ? "; a system hold stays" : "");
          MachineQueue* q = scheddQueue(schedd);
          q->get_ref();
          // Built after the flags were changed, so the scheduling daemon receives what is left of
          // them, a remaining system hold included.
          orders.emplace_back(
              q, new JobFlagsOutboundTransaction(string(id.c_str()), s->flags(), 0, s->lastHoldTime(), 0));
          ++changed;
        });
  }
  enqueue_orders(orders);
  if (freed) wake();
  return changed;
}

// Sets the priority on the kept copy of each permitted step and sends the same value to its
// scheduling daemon, one order per step. The answer counts the steps changed here; it does not
// wait for delivery.
int NegotiatorDaemon::prioritySteps(const CvPrioParms& parms, const string& issuer) {
  QueuedOrders orders;
  int changed = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    forPermittedSteps(
        parms.Steplist, parms.Joblist, issuer, true, "PRIO", "change the priority of",
        [&](const std::string& id, StepRecord& r, const std::string& schedd, const string& owner) {
          r.step->priority(parms.Priority);
          dprintfx(D_TRANSACTION, "PRIO: Step %s of %s gets priority %d from %s.\n", id.c_str(),
                   owner.c_str(), parms.Priority, issuer.c_str());
          MachineQueue* q = scheddQueue(schedd);
          q->get_ref();
          orders.emplace_back(q, new JobPrioOutboundTransaction(string(id.c_str()), parms.Priority));
          ++changed;
        });
  }
  enqueue_orders(orders);
  return changed;
}

// Passes the allowed changes on, with one order per scheduling daemon rather than one per step.
// The steps are sorted by their daemon under lock_, and the orders are built after it is released.
// Answers the number of steps named in the orders.
int NegotiatorDaemon::modifySteps(const CvModifyParms& parms, const string& issuer) {
  // The changes the modify command makes: wall-clock limits and the class.
  const int limit_bits = MODIFY_EXTEND_HARD_WCLIMIT | MODIFY_EXTEND_SOFT_WCLIMIT;
  std::vector<int> kept;
  // A change is a type and a value at the same index of the two lists, so an entry without its
  // partner is not looked at. kept holds these indexes.
  for (int i = 0; i < parms.Typelist.size() && i < parms.Datalist.size(); ++i) {
    int type = const_cast<Vector<int>&>(parms.Typelist)[i];
    // The bits are masked off for the comparison only: WALL_CLOCK_LIMIT with
    // MODIFY_EXTEND_HARD_WCLIMIT compares as WALL_CLOCK_LIMIT and is kept. The order built below
    // still carries the extend bit and loses just the external scheduler bit.
    int op = type & ~(limit_bits | MODIFY_CM_EXTERNAL_SCHEDULER);
    if (op == WALL_CLOCK_LIMIT || op == WCLIMIT_ADD_MIN || op == JOB_CLASS)
      kept.push_back(i);
    else
      dprintfx(D_ALWAYS, "MODIFY: Change %d asked by %s is not passed on.\n", type, issuer.c_str());
  }
  if (kept.empty()) {
    dprintfx(D_ALWAYS, "MODIFY: Modify request of %s has no change to pass on.\n", issuer.c_str());
    return 0;
  }
  std::map<std::string, std::vector<std::string>> by_schedd;
  int changed = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    // need_step is false because the order names steps by id and the step object is not used.
    forPermittedSteps(parms.Steplist, parms.Joblist, issuer, false, "MODIFY", "modify",
                      [&](const std::string& id, StepRecord&, const std::string& schedd, const string&) {
                        by_schedd[schedd].push_back(id);
                        ++changed;
                      });
  }
  QueuedOrders orders;
  for (auto& [schedd, ids] : by_schedd) {
    Ref<CvModifyParms> order(new CvModifyParms(CMD_FROM_CM), kRef);
    order->Cmd = JobModifyCmd;
    order->Name = issuer;
    order->Timestamp = time(nullptr);
    for (int i : kept) {
      int type = const_cast<Vector<int>&>(parms.Typelist)[i] & ~MODIFY_CM_EXTERNAL_SCHEDULER;
      // Each order gets a copy of the value, since the request keeps its own elements and several
      // daemons may be sent the same change.
      order->addChange(type, const_cast<Vector<Element*>&>(parms.Datalist)[i]->copy());
    }
    for (const std::string& id : ids) order->Steplist.insert(string(id.c_str()));
    dprintfx(D_TRANSACTION, "MODIFY: %d step(s) of the schedd on %s are modified by %s.\n",
             static_cast<int>(ids.size()), schedd.c_str(), issuer.c_str());
    MachineQueue* q;
    {
      // scheddQueue needs lock_, which is taken again just for the lookup and the reference.
      std::lock_guard<std::mutex> g(lock_);
      q = scheddQueue(schedd);
      q->get_ref();
    }
    orders.emplace_back(q, new JobModifyOutboundTransaction(order.get()));
  }
  enqueue_orders(orders);
  return changed;
}
