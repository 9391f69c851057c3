// JobControl carries the orders that change a queued or running job or step
// from outside: the owner's and the administrators' commands (cancel, hold
// and release, priority, modification, preempt, resume, idle) and the
// central manager's own decisions about the steps it placed (failed
// machines, a false dependency, a step to idle). One per daemon, owned by
// KmDaemon and reached through KmDaemon::jobControl(); the inbound
// transactions of these orders hand their decoded requests to it.
//
// Thread safety: called from transaction threads at the same time; the
// component keeps no state of its own between calls, so each call relies on
// the daemon's tree lock and on the step and job locks of the records it
// changes. Lock order: the job tree lock, then a job lock, then a step lock,
// as everywhere in the daemon; a function that needs a step lock says so in
// its attributes (REQUIRES(ss)).
// Failures: every entry answers what its caller sends back to the peer;
// none throws.
#pragma once

#include <string>
#include <vector>

#include "thread/ThreadSafety.h"
#include "util/String.h"

class CvMachine;
class CvModifyParms;
class CvStream;
class Element;
class Job;
class KmDaemon;
class PeerIdentity;
class ScheddStep;
class Status;

class JobControl {
 public:
  explicit JobControl(KmDaemon& d) : d_(d) {}
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;

  KmDaemon& daemon() { return d_; }

  // -- hold flags, idle, preempt and resume --
  // The bodies of JobFlagsCmd 4, JobPreemptCmd 95 and JobResumeCmd 96 (the
  // central manager's orders, which their transactions let through only
  // from the current central manager) and of JobIdleCmd 205,
  // JobControlResumeCmd 221 and JobControlPreemptCmd 222 (requests of the
  // programming interface). Each reads its request from s (after the
  // command number), acts and writes its answers: one int and an end of
  // record. Each answers the transaction's status (the last write's result;
  // 0 when the request could not be read, which gets no answer).
  // REQUIRES that the caller holds no job or step lock.
  //
  // A step this daemon does not hold is reported to the central manager as
  // removed (JobRemovedCmd) by every one of them.
  // 4: step id, flag word, then (only for a step that has not ended) user
  // hold time, last hold time, last system hold time; answers 1. The step's
  // state stays; a change of its hold is an event for the registered
  // schedulers (HOLD or IDLE) while it is idle.
  int jobFlags(CvStream& s);
  // 95: step id, preempting step id, adapter preemptable; answers 1 first.
  int jobPreempt(CvStream& s);
  // 96: step id; answers 1 first.
  int jobResume(CvStream& s);
  // The requests of the programming interface name a step or a whole job.
  // Who asks is peer, the connection's authenticated identity: the job's
  // owner, an administrator or a cluster daemon may ask; the user name a
  // request carries is read and not trusted. An unauthenticated peer is
  // refused.
  // 205: id, user name. 1 all done; -2 not permitted; -3 a step that is not
  // vacated, rejected or held; -4 an unknown job, an unusable id or an
  // unknown step (the others are idled).
  int jobIdle(CvStream& s, const PeerIdentity* peer);
  // 222: id, preempting step id, adapter preemptable. 1 all done; -2 an
  // unknown job, an unusable id or an unknown step; -3 not permitted or a
  // step that cannot be preempted (see preemptRefusal).
  int jobControlPreempt(CvStream& s, const PeerIdentity* peer);
  // 221: id, user name. 1 all done; -2 an unknown job, an unusable id or an
  // unknown step; -3 not permitted; -4 a step that is neither running nor
  // preempted.
  int jobControlResume(CvStream& s, const PeerIdentity* peer);

  // Whether peer may idle, preempt or resume a step of owner's job.
  static bool mayControl(const PeerIdentity* peer, const string& owner);
  // Why the programming interface may not preempt the step (the first
  // reason in this order: a scale-across step, a data-staging step, a step
  // marked non-preemptable, a container step, and for a job of the built-in
  // scheduler preemption or process tracking off in the cluster's
  // configuration), with the message logged; empty when it may.
  static string preemptRefusal(ScheddStep* ss) REQUIRES(ss);
  // Installs a new flag word and hold times with the bookkeeping of a state
  // change, the state unchanged: a step in STATE_REJECT_PENDING counts
  // one more reject.
  void requeueStepFlags(ScheddStep* ss, int flags, long user_hold, long last_hold, long last_system_hold)
      REQUIRES(ss);

 private:
  // The step ids a request's id names: a whole job's steps in the job's
  // order, or the one step. False (logged with the prefixes given) for an
  // unusable id or a job not held here.
  bool requestSteps(const string& id, const char* order, const char* job_order, std::vector<string>& ids);
  // The removed notice for a step id this daemon does not hold.
  void tellRemoved(const string& step_id);
  // Preempts or resumes a live step: its state, the order to every machine
  // of the step through the fan-out, the preempting step id, the spool.
  void preemptStep(ScheddStep* ss, const string& preempting, int adapter_preemptable) REQUIRES(ss);
  void resumeOrder(ScheddStep* ss) REQUIRES(ss);
  // -- end hold flags, idle, preempt and resume --

 public:
  // -- begin modification and machine failures --
  // The central manager's modification order (JobModifyCmd 35): every change
  // of p applied to every step of its step list that the daemon holds, each
  // step under its lock and rewritten in the spool afterwards. Steps not
  // held are logged and skipped. Nothing is answered. The caller keeps p.
  void modifySteps(CvModifyParms& p);
  // What one request has learnt from the flag bits of its type entries so
  // far: they stay set for the rest of the request.
  struct ModifyFlags {
    bool hard = false;
    bool soft = false;
    bool gang = false;
  };
  // One type entry with its value applied to the step.
  void modifyStep(ScheddStep* ss, int type, Element* value, ModifyFlags& flags) REQUIRES(ss);
  // The central manager's notice of failed machines (MachFailureCmd 2).
  // What one notice changed, so that it can be put back. The pointers are
  // the step's own and hold only while the caller keeps the step lock.
  struct MachineFailure {
    std::vector<Status*> changed;           // the step's statuses
    std::vector<int> previous;              // their state and old state before
    CvMachine* dispatch_machine = nullptr;  // whose status is dispatched
  };
  // Every named machine must hold a status in the step, else -1 and nothing
  // changes; the statuses still live (not ended, idle or uninitialized)
  // become machine-down, the last of them carries the failed-machines
  // message and the step is rewritten in the spool: 1; -2 when none was
  // live.
  int machinesFailed(ScheddStep* ss, const std::vector<string>& machines, MachineFailure& out) REQUIRES(ss);
  // The answer could not be sent: the changed statuses get their states
  // back without messages, and the step is rewritten in the spool.
  void undoMachineFailure(ScheddStep* ss, MachineFailure& f) REQUIRES(ss);
  // The text put on the dispatch machine's status.
  static string failedMachinesMessage(const std::vector<string>& machines);
  // -- end modification and machine failures --
  // -- cancel and delete, priority, dependency and resource-manager orders --
  // The answers of a job deletion (DeleteJobCmd).
  enum DeleteAnswer { DELETED = 0, NOT_KNOWN = 1, NOT_OWNER = 2, STEP_RUNNING = 3 };
  // Deletes the job of that id, steps, queue record and spool files, when
  // none of its steps is running-like. who is the connection's identity;
  // an administrator may delete any job, the resource manager (relaying
  // its programming interface) only the job of the user it names in user,
  // which must be the owner (an empty name deletes nothing). Takes the tree
  // lock shared to look, exclusively to delete, and clears the spool with
  // no lock held. REQUIRES that the caller holds no tree, job or step lock.
  DeleteAnswer deleteJob(const string& job_id, const PeerIdentity* who, bool from_resource_manager,
                         const string& user);
  // The central manager's new priority for a step: a removed, completed or
  // remove-pending step keeps its own and the manager is told it is
  // removed; a step not held here is reported removed (JobRemovedCmd).
  void changePriority(const string& step_id, int priority);
  // The central manager's verdict that a step cannot run (a dependency
  // that will never hold): completion code 1002, the manager's messages
  // added, and the step ends not-run (an interactive one at once, with its
  // launcher told). A step not held here changes nothing.
  void markNotRunnable(const string& step_id, const string& messages);
  // The central manager's new eligibility time for a step: kept, spooled,
  // and passed on to the resource manager. A step not held here is logged.
  void changeEligibility(const string& step_id, int when);
  // The central manager's binding of a step to a reservation; method is a
  // Step::reservation_binding. A step not held here is logged.
  void bindReservation(const string& step_id, const string& reservation_id, int method);
  // The container-step rule of a terminate request (JobControlSigCmd) for
  // a step already found acceptable: a container step is only removed, and
  // only by an administrator (as_admin: a request without a verify name).
  // False with the messages in why (one per line) when refused.
  static bool mayTerminateContainer(bool container, int type, bool as_admin, const string& requester,
                                    const string& step_id, string& why);
  // -- end cancel and delete --
  // The step's tracker program (JobControlTracker.cpp).
  // -- begin tracker --
  // The step has entered state (a Step::state_code): runs the step's
  // tracker program as the job's owner on a thread of its own, with five
  // arguments: the program, the step id, the tracker argument text ("ARG NOT
  // SET" when empty), the state's name and the completion code in decimal.
  // The arguments are taken now, under the step lock; the thread holds a
  // step reference and no lock, logs what the program writes on its
  // standard error after "Output from monitor program:" and waits for its
  // end. Nothing for a step without a tracker program. A thread that cannot
  // be started is logged and its reference given back; the state change
  // goes on either way. REQUIRES the step lock (not an attribute: its
  // caller, the daemon's notifyUser, runs below the step handlers, which
  // carry none).
  void invokeTracker(ScheddStep* ss, int state);
  // What one tracker run needs, made by invokeTracker and freed by the
  // thread.
  struct TrackerRun {
    ScheddStep* ss;  // one step reference, released by the thread
    std::string user;
    std::vector<std::string> args;
  };
  // Thread body: the heap TrackerRun.
  static void trackerThread(void* run);
  // Starts the program of run with pipes for its standard input, output and
  // error and waits for its end; every failure is logged.
  static void trackerProcess(const TrackerRun& run);
  // -- end tracker --

 private:
  KmDaemon& d_;
};
