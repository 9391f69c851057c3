// The step status reports of the execution daemons.
//
// StatusUpdateInboundTransaction (JobStatusCmd 63) carries one machine's
// Status of one step from that machine's execution daemon;
// HierarchicalStatusUpdateInboundTransaction (HierarchicalStatusCmd 158)
// carries the statuses of a subtree of the step's machines from the top node
// of that subtree. Both check that the step is known and that the report is
// of its current dispatch, answer (1 accepted, 99 accepted and asking for the
// number of networks, -1 refused), take in the roll-up usages of a final
// report, store each machine's new status and apply it to the step
// (KmDaemon::jobStatusCommand). A hierarchical report for a step the daemon
// does not know, and each machine of a report that has no status in the
// step, get HierarchicalRemoveStepCmd 161.
//
// Only an authenticated cluster daemon is heard (the filter); a report is
// applied only for the machines of the step, and a hierarchical report only
// when its sender is one of them.
//
// Threads: each runs on its own transaction thread without the process's
// thread control (it waits for step locks). It holds one step reference from
// the lookup to its end and answers before it takes the step's lock.
#pragma once

#include "fwork/InboundTransAction.h"
#include "job/MachineAttrSet.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "util/String.h"

class ScheddStep;
class Step;

// The transitions a report may not make: false for (step state, stored
// machine state, received machine state) rows that are refused.
bool fsmCheck(int step_state, int stored_state, int received_state);

class ScheddStatusInboundTransaction : public InboundTransAction {
 public:
  ~ScheddStatusInboundTransaction() override;
  void set_thread_control() override;
  // Only cluster daemons report status.
  int commandFilter() override;

 protected:
  int routeStepId();
  int routeDispatchTime();
  int routeStatus(Status& s);
  int routeStatusList();
  int routeSkipRecord();
  int routeRollupUsages();
  int accumulateRollupUsages();
  // Looks the reported step up (one reference kept in ss); false, logged,
  // when there is no record or no step.
  bool findReportedStep(const char* label);
  // REQUIRES step. Whether the report is of the step's current dispatch (a
  // dispatch time of 0 matches any); a mismatch is logged.
  bool dispatchMatches();
  // The answer to an accepted report: 99 while the daemon does not know the
  // number of networks, else 1.
  int acceptance(const char* sender);
  // Writes the answer; after 99 reads the number of networks that follows.
  // 0 when that number could not be read (the transaction has failed).
  int answer(int ack, const char* sender);
  // The name of the sending machine, for the log.
  const char* senderName() const;
  // Drops the step reference, if one is held.
  void releaseStep(const char* label);

  string sid;
  ScheddStep* ss = nullptr;
  Step* step = nullptr;
  MachineAttrSet<Status> statusList;
  long dispatch_time = 0;
  const char* msg_prefix = "STATUS_UPDATE";
  Rusage starterUsage;
  Rusage stepUsage;
};

class StatusUpdateInboundTransaction : public ScheddStatusInboundTransaction {
 public:
  void do_command() override;
};

class HierarchicalStatusUpdateInboundTransaction : public ScheddStatusInboundTransaction {
 public:
  void do_command() override;

 private:
  // Tells every machine of the report to drop the step.
  void stepNotFound();
  // Totals the usages of a final report when its sender is a top node of
  // the step's tree (one its start order was sent to first) or a child of
  // one, the tree being the one the framework deals the step's machines
  // into with the step's fan-out; caches those of a sender further down in
  // the step's failure roll-up cache.
  void placeRollupUsages(const char* sender);
  // The machines of the report reported within the step's tree.
  void reportedInTree();
};
