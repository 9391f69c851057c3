// SendJobOutboundTransaction (SendJobStepCmd 88) fetches a step that its
// status file did not rebuild back from the step's starter: an empty
// record; the starter answers with its job (the step alone) and its own
// pid in one record. The job's step then takes the old record's place in
// the starter table; when the starter cannot be reached the old record
// goes into the table and is ended as a failed recovery. Never retried.
//
// Ownership: holds a reference on the old record (the base) and one on the
// job it received, dropped after the step was put into the table; posts
// the caller's semaphore when destroyed (StartdStep::fetchJob waits on it).
#pragma once

#include "StartdOutboundTransaction.h"
#include "util/Ref.h"

class Job;
class Semaphore;

class SendJobOutboundTransaction : public StartdOutboundTransaction {
 public:
  SendJobOutboundTransaction(StartdStep* old_record, Semaphore& synchronize);
  ~SendJobOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  Ref<Job> job;

 private:
  Semaphore& synchronize;
};
