// HistoryFileTransaction carries the id of the ended step while its job is
// routed into a job history record: installed as the calling thread's route
// transaction, it admits every element but a step with another id, so the
// record holds the job with that one step. A null element is refused.
// do_command does nothing: the transaction is never run.
// Reference counted as every TransAction; used by one thread.
#pragma once

#include "net/TransAction.h"
#include "util/String.h"

class HistoryFileTransaction : public TransAction {
 public:
  explicit HistoryFileTransaction(const string& step_id) : step_id_(step_id) {}

  int enableRoute(Element* e) override;
  void do_command() override {}

  const string& stepId() const { return step_id_; }

 private:
  string step_id_;
};
