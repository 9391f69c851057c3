// NegotiatorDaemon is the central manager stand-in: it learns the idle steps
// of the scheduling daemons (JobNewCmd 7) and the execution machines (the
// configuration's machine stanzas, the scheduling daemons' machine records
// and the resource manager's forwarded machine data), places steps first come
// first served on machines with a free starter slot (StepPlacer), and sends
// each placement to the step's scheduling daemon as a start order
// (JobStartOutboundTransaction, JobStartCmd 3).
//
// Ports: CENTRAL_MANAGER_STREAM_PORT (the negotiator port) and, when set and
// different, CENTRAL_MANAGER_COLLECTOR_PORT; both serve the whole command
// table, since the scheduling daemons send job updates and machine records on
// one queue.
//
// Trust: a step belongs to the peer that sent its job (its proven daemon
// name, or its address); notices from any other peer leave it alone, and its
// start order goes back to that peer only. The master's orders and the
// other daemons' notices and reports (jobs, step notices, resets, shutdowns,
// machine records and data, limits, heartbeats) run only for cluster daemons
// (clusterDaemonOnly). A cancel command (RemoveCmd 39) removes a step only
// for its job's owner or an administrator (RemoveInboundTransaction); the
// removal is a terminate order (JobTerminateCmd 133) to the step's
// scheduling daemon, and the step is not placed while the order is out. An
// execution machine that goes down (the resource manager's machine data says
// so, or its machine says no execution daemon runs there) is reported failed
// to the scheduling daemon of every step being started or running on it
// (MachFailureCmd 2). A
// hold order (HoldCmd 40) is taken only from a cluster daemon and only for
// the steps the sending scheduling daemon owns (HoldInboundTransaction); a
// held step is not placed, nor is a step that arrives with a hold (its flag
// word or its job command file's hold). A user's release (HoldCmd 40), priority
// (PrioCmd 38) and modify (JobModifyCmd 35) commands become hold-flag,
// priority and modify orders (JobFlagsCmd 4, JobPrioCmd 5, JobModifyCmd 35)
// to the steps' scheduling daemons, for the steps the user owns (any step
// for an administrator).
//
// Refusals: a step whose start its scheduling daemon refused is not offered
// again until something changes (StepPlacer). A scheduling daemon whose
// latest machine record says it drains, is drained or flushed gets no start
// order until a record says it runs again (machineRecord).
//
// Nodes: a step is placed on as many distinct machines as its nodes ask for
// together (each node its machine count, machinesWanted), and each node gets
// its own machines in turn, with the task instances its tasks ask for on
// each (assignNodes): the master task once, on the node's first machine
// (none for an interactive job's step, whose launcher runs the tasks), and
// tasks_per_node instances of its parallel task on every machine; each
// machine's usage counts the instances on it. A
// step that asks for more machines than are free waits.
//
// Starter slots: a configured machine has its stanza's MAX_STARTERS, none
// when its stanza says no execution daemon runs there (STARTD_RUNS_HERE);
// any other machine the default machine stanza's (configuredStarters). A
// reconfiguration sets every known machine's count again; slots in use stay
// counted, so a machine whose count went down takes nothing new until enough
// of its steps end.
//
// Threads: transaction threads call the event methods; one placement thread
// places steps whenever something changed (and every second, for held
// machines and delayed retries) and queues the start orders; queue threads
// deliver them and report the answers.
// Lock order: the Configuration lock, then lock_ (the placement book, the
// step records, the queues to the scheduling daemons). Start orders are
// queued with lock_ released, since a queue may drop a transaction, whose
// destructor takes lock_, while holding its own lock.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

#include "fwork/CvNetProcess.h"
#include "util/SimpleVector.h"
#include "StepPlacer.h"

class CvCancelParms;
class FairShareHashtable;
class CvHoldParms;
class CvModifyParms;
class CvPrioParms;
class CvMachine;
class PeerIdentity;
class Job;
class Machine;
class MachineQueue;
class OutboundTransAction;
class Step;

class NegotiatorDaemon : public CvNetProcess {
 public:
  // The fair-share interval answered to machine records and fair-share
  // data: the configuration's FAIR_SHARE_INTERVAL (seconds; 0, the default,
  // or below: fair share off). REQUIRES: the Configuration lock is held or
  // no reread can run.
  static int fairShareInterval();
  // A -4 answer (job keys not known yet) is retried after this many seconds.
  static constexpr int kJobKeyRetrySeconds = 2;
  // A rejected step is not placed on the machine that rejected it for this
  // many seconds (a reject that names no machine: on no machine).
  static constexpr int kRejectAvoidSeconds = 10;
  // Starter slots of a machine when no machine stanza gives a count.
  static constexpr int kDefaultStarters = 1;

  NegotiatorDaemon();
  ~NegotiatorDaemon() override;

  static NegotiatorDaemon* theNegotiator;

  // Prints the version banner to standard output.
  static void printBanner(const char* argv0);
  // The name a step's owner is known by: the peer machine's name, "" for
  // none.
  static string peerName(Machine* m);
  // The filter of the transactions only a cluster daemon may send (the
  // master's orders, the daemons' notices): 0 for an authenticated cluster
  // daemon, else 1 with the refusal logged under `what`.
  static int clusterDaemonOnly(const PeerIdentity* id, const char* what);
  // The starter slots the configuration gives machine m (null: a machine
  // without a stanza): 0 for a configured machine without an execution
  // daemon; never below 0. REQUIRES: the Configuration lock is held or no
  // reread can run.
  static int configuredStarters(Machine* m);
  // The distinct machines a step needs: the sum of its nodes' machine
  // counts (a node's minimum when it asks for a range, at least 1 each);
  // 1 for a step without nodes.
  static int machinesWanted(Step* step);

  void initialize(int argc, char** argv) override;
  void config() override;
  void startThreads() override;
  int netprocessStreamPort() override;
  const char* myName() override { return "Corva_negotiator"; }
  void form_logfilename(string& name) override;
  string get_debugflags() override;
  void handleSighup() override;
  void handleSigterm() override;
  void exit(int rc) override;

  // Events. jobArrived takes the job's idle steps (the job is not kept
  // beyond its own references, which the records take).
  void jobArrived(Job* job, const string& schedd);
  // Gives the step's nodes the machines it was placed on, in the order of
  // its machine list: the first node its machine count of them, the next
  // node the next ones, and so on (a machine beyond what the nodes ask for
  // goes to the nodes in turn); then builds its task instances.
  static void assignNodes(class Step* step);
  // held: a vacated notice's hold-and-vacate flag (the step's owner held
  // it): the step waits for a release from then on.
  void stepNotice(int command, const string& schedd, const string& step_id, time_t dispatch,
                  const string& machine, bool held = false);
  // Forgets the daemon's idle steps and asks it for every job it holds.
  void scheddReset(const string& schedd);
  // A machine record (ScheddInfo) from the scheduling daemon on schedd:
  // the record's execution machine is known up, and the daemon's service
  // state opens or closes it for start orders (StepPlacer::setScheddOpen).
  // The first record of a scheduling daemon this process has had neither a
  // job nor a reset from also asks it for every job it holds, without
  // forgetting any step: a central manager that took over (or started
  // after the daemon) learns the jobs queued before, since a daemon told of
  // a new central manager sends its record first. Answers the number of
  // such requests queued (0 or 1).
  int machineRecord(CvMachine* m, const string& schedd);
  // A machine new to the book gets its configured starter count.
  // REQUIRES: the Configuration lock is held (as in a transaction).
  // Answers the number of machine failure notices queued.
  int startdMachine(const string& name, bool up);
  // A machine that is known and has no execution daemon takes no new steps;
  // when it was up, the steps placed on it are told failed to their
  // scheduling daemons (machineFailed).
  int startdMachineKnownDown(const string& name);
  void startAnswered(const string& step_id, time_t dispatch, int answer);
  void startGivenBack(const string& step_id, time_t dispatch);

  // A cancel command of issuer (the user it is proven to come from): queues
  // a terminate order for every known step the parameters name that issuer
  // may remove, logs every refusal; answers the number of orders queued.
  int cancelSteps(const CvCancelParms& parms, const string& issuer);
  // The answer to a terminate order, and an order dropped unanswered.
  void terminateAnswered(const string& step_id, int answer);
  void terminateGivenUp(const string& step_id);
  // Whether a terminate order for the step is out (tests).
  bool cancelling(const string& step_id);

  // A hold order of the scheduling daemon on schedd: holds or releases
  // (by the parameters' type) every step it names that schedd owns, logs
  // the others; answers the number of steps whose hold changed.
  int holdSteps(const CvHoldParms& parms, const string& schedd);
  // Whether the step is held (tests).
  bool held(const string& step_id);

  // The job control orders users ask of the central manager. Each names
  // steps by the parameters' step and job lists (an entry that is no known
  // step id names every step of the job of that id), acts only on the
  // steps the issuer (the user the request is proven to come from) owns or,
  // for an administrator, on any, logs every refusal, and answers the
  // number of steps it ordered changed.
  //
  // releaseSteps: clears the step's user hold (an administrator's release
  // also its system hold), lets it be placed when no hold is left, and
  // sends its scheduling daemon the new flag word (JobFlagsCmd 4).
  int releaseSteps(const CvHoldParms& parms, const string& issuer);
  // prioritySteps: sends the new priority (JobPrioCmd 5).
  int prioritySteps(const CvPrioParms& parms, const string& issuer);
  // modifySteps: sends each scheduling daemon one modify order (JobModifyCmd
  // 35) with the wall-clock and class entries of parms for its steps.
  int modifySteps(const CvModifyParms& parms, const string& issuer);
  // Queues t to the execution daemon of host (its STARTD_STREAM_PORT); the
  // queue takes its own reference. 1 when queued, 0 when the daemon stops.
  int queueStartd(const string& host, OutboundTransAction* t);
  // The flag bits of a hold, and whether a step is held (by its flag word
  // or by the hold its job command file asked for).
  static constexpr unsigned kHoldBits = 0x801a;
  static bool holdsStep(Step* step);

  // Orders built under lock_, each with the queue (one reference) it goes
  // to; queued once lock_ is released.
  using QueuedOrders = std::vector<std::pair<MachineQueue*, OutboundTransAction*>>;

  // One placement pass: places what fits and queues the start orders.
  // Answers the number of orders queued.
  int placeSteps();

  // Fair share: the totals a scheduling daemon sends for its users and
  // groups replace the ones held under the same names (fair_share_ has its
  // own lock). The used shares held for a name, -1 for none.
  void fairShareData(FairShareHashtable& received, const string& schedd);
  double usedShares(const string& name);

  // Tests and statistics.
  int idleSteps();
  int freeSlots(const string& machine);
  int collectorPort() const { return collector_port_; }

 private:
  struct StepRecord {
    Step* step = nullptr;  // one reference
    Job* job = nullptr;    // one reference: the step's job stays alive
  };

  void loadConfiguredMachines();
  // The known steps that the lists name, each once, in the order named.
  // REQUIRES: lock_ is held.
  std::vector<std::string> namedSteps(const Vector<string>& steps, const Vector<string>& jobs);
  // Calls f(id, record, schedd, owner) for each step the lists name that a
  // scheduling daemon owns (and, with need_step, whose step is known) and
  // that issuer may change (its owner or an administrator); a step issuer
  // may not change is logged as "<prefix>: <issuer> may not <what> step <id>
  // of <owner>; refused." and skipped. REQUIRES: lock_ is held.
  template <class F>
  void forPermittedSteps(const Vector<string>& steps, const Vector<string>& jobs, const string& issuer,
                         bool need_step, const char* prefix, const char* what, F f);
  // A machine that was up is down: every step being started or running on
  // it is told to its scheduling daemon (MachFailureCmd 2). REQUIRES: lock_
  // is held; the orders are queued by the caller once it is released.
  int machineFailed(const std::string& name, QueuedOrders& orders);
  // The owner of a step's job ("" when unknown). REQUIRES: lock_ is held.
  static string ownerOf(const StepRecord& r);
  void dropRecord(const std::string& id);
  MachineQueue* scheddQueue(const std::string& host);
  void placementLoop();
  void wake();
  void stopPlacement();

  std::unique_ptr<FairShareHashtable> fair_share_;
  std::mutex lock_;
  StepPlacer placer_;
  std::unordered_map<std::string, StepRecord> steps_;
  // The ids of the steps of steps_, by the id of their record's job.
  std::unordered_map<std::string, std::vector<std::string>> job_steps_;
  std::map<std::string, MachineQueue*> schedd_queues_;
  // The scheduling daemons heard from since start (a job, a reset, or a
  // machine record), by the name their steps are owned under.
  std::set<std::string> heard_schedds_;
  // The queues to execution daemons (one reference each), by host.
  std::map<std::string, MachineQueue*> startd_queues_;

  std::condition_variable wake_cv_;
  bool dirty_ = false;
  bool stopping_ = false;
  std::thread placement_thread_;  // guarded by lock_
  int collector_port_ = 0;
};
