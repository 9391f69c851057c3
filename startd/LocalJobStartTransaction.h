// LocalJobStartTransaction (LocalJobStartCmd 157) admits, on this node, the
// step of a start order that came down a hierarchical message: it rebuilds
// the job (from the order's job buffer for peers from CV_VERSION_JOB_BUFFER
// on, else the order's job itself), trims it to this node, records
// the step's place in the tree (a node below the top, with peers from
// CV_VERSION_JOB_BUFFER on, opens its stream to the parent's execution
// daemon: OpenStream, PingCmd 75), admits the step and starts it. It never
// travels on a network stream.
//
// The outcome goes into the message's status word: left at 1 when the step
// was admitted or the order ignored (already active with this dispatch
// time), 4 when the job cannot be rebuilt or has no step, 128 when the step
// cannot be taken, 256 when it is active here with another dispatch time.
// The destructor posts the message's semaphore, after the status is final.
//
// Trust: the step's parent is the daemon that delivered the message
// (sender_host, from the connection's authenticated peer); a message that
// names another parent, or one without a known sender, is refused with
// status 4 (HIC_COMM_ERROR). The order must come from the job's
// scheduling daemon (the sender at the first level of the tree, the
// message's originator below it); otherwise, and for a step id that would
// name a path outside the execute directory, nothing is admitted and the
// status is 128.
//
// Trimming: the master task of a step stays only in the job of the node
// whose machine holds its instance (peers from CV_VERSION_JOB_BUFFER on;
// below, every node keeps it). An admitted step keeps the message's
// fan-out.
//
// Ownership: holds one reference on full_job and one on job; the order and
// its buffer (data) belong to the message, which outlives the semaphore.
#pragma once

#include <vector>

#include "net/OutboundTransAction.h"
#include "util/Ref.h"
#include "util/String.h"

class HierarchicalCommunique;
class Job;
class Semaphore;
class StartdStep;

class LocalJobStartTransaction : public OutboundTransAction {
 public:
  LocalJobStartTransaction(Job* full_job, Semaphore* semaphore, int& status, HierarchicalCommunique& hic);
  ~LocalJobStartTransaction() override;

  void do_command() override;
  int enableRoute(Element* e) override;
  void set_thread_control() override;

  Semaphore* _semaphore;
  Ref<Job> full_job;
  int* _status;
  Ref<Job> job;
  StartdStep* step = nullptr;
  HierarchicalCommunique* hic;
  const std::vector<char>* data = nullptr;
  int _depth = 0;
  int oldest_cv_version = 0;
  // The host of the daemon that passed the message to this node, as its
  // connection proved it; empty when not known.
  string sender_host;

 private:
  int admit();
  // Records the step's parent, children and level in the message's tree;
  // a node below the top opens its stream to its parent (OpenStream).
  void placeInTree();
};
