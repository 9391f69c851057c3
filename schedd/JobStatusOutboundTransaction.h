// JobStatusOutboundTransaction is a step's state notice to the central
// manager (JobStartedCmd 9, JobCompletedCmd 10, JobRemovedCmd 8, ...): the
// step id, the dispatch time as a 32-bit int and, to a peer above protocol
// version 201 and only for JobVacatedCmd 12, hold_and_vacate; then the
// central manager's int acknowledgement. Every failed try is retried.
// CMCompletionOutboundTransaction and CMRejectOutboundTransaction add the
// completion code and the rejecting machine.
//
// Ownership: holds nothing of the step (it copies what it sends).
// Reference counted; the queue owns it once queued.
#pragma once

#include <ctime>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class ScheddStep;

class JobStatusOutboundTransaction : public OutboundTransAction {
 public:
  JobStatusOutboundTransaction(ScheddStep* step, int command);
  JobStatusOutboundTransaction(const string& step_id, int command);

  void do_command() override;

  string sid;
  time_t dispatch_time = 0;
  int hold_and_vacate = 0;

 protected:
  // What a subclass sends after the common fields; nonzero on success. A
  // subclass logs its own failure there.
  virtual int routeMore() { return 1; }
  // The head of every log line: "JobStatusOutTx", "CMRejectOutTx", ...
  virtual const char* prefix() const { return "JobStatusOutTx"; }
};

class CMCompletionOutboundTransaction : public JobStatusOutboundTransaction {
 public:
  CMCompletionOutboundTransaction(ScheddStep* step, int command, int completion_code)
      : JobStatusOutboundTransaction(step, command), completion_code(completion_code) {}
  int completion_code;

 protected:
  int routeMore() override;
  const char* prefix() const override { return "CMCompletionOutTx"; }
};

class CMRejectOutboundTransaction : public JobStatusOutboundTransaction {
 public:
  CMRejectOutboundTransaction(ScheddStep* step, int command, const string& machine)
      : JobStatusOutboundTransaction(step, command), machine(machine) {}
  string machine;

 protected:
  int routeMore() override;
  const char* prefix() const override { return "CMRejectOutTx"; }
};
