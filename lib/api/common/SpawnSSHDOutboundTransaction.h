// SpawnSSHDOutboundTransaction asks a host's execution daemon (SpawnSSHDCmd
// 241, on a stream socket) to start an sshd for a step; the daemon hands
// the connection to the step's starter, which answers.
//
// The request: {241, step id}; the answer: {int}, stored in *result: the
// sshd's port (>= 0), -7 (no task of the step is ready on the host), -8 (no
// free port, the sshd did not come up, or the step is not known there or
// not the sender's), -9 (the step has terminated). Nothing more is sent
// before the answer is read: the daemon passes the connection on, and bytes
// sent early would stay in its buffer.
//
// After a failed try the queue asks reInit: the request is tried again
// while its retries stay below the limit (5, so at most five sends), then
// removed; *result is written only by a try that read an answer.
//
// Ownership: result belongs to the caller and must outlive the transaction's
// last try; the caller reads it only after the queue has drained or been
// shut down (the queue's worker writes it). Not thread-safe otherwise: one
// queue worker runs the transaction.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class SpawnSSHDOutboundTransaction : public OutboundTransAction {
 public:
  SpawnSSHDOutboundTransaction(const string& step_id, int* result);

  void do_command() override;
  int reInit(int tries) override;

  const string& stepId() const { return step_id_; }

  int retry_count = 0;
  int retry_max = 5;

 private:
  string step_id_;
  int* result_;
};
