// TrimJobStepTx is never sent or received: it is the route filter installed
// as the encoding thread's route transaction while a job is written into a
// start order's job buffer, so that of the job's steps only the one being
// started is written. Every element that is not a step passes.
// Not thread-safe: it belongs to the one thread that encodes.
#pragma once

#include "net/TransAction.h"
#include "util/String.h"

class TrimJobStepTx : public TransAction {
 public:
  explicit TrimJobStepTx(const string& step_id);

  int enableRoute(Element* e) override;
  void do_command() override {}

  string _step_id;
};
