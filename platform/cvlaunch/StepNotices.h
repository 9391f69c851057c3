// StepNoticeListener: the port on which the scheduling daemon tells an
// interactive job's submitting program about its steps (APIEventCmd 29),
// listened to on every address at a port the system picks.
//
// On each connection (XDR records), after the daemon's preamble and this
// side's version record, any number of
//   daemon: {29, job id, step id, the Step}     listener: {1}
// Only a cluster daemon (root or the product account on a machine of the
// cluster, as the preamble proves it) is heard: any other peer's connection
// is closed unanswered. next() hands out one notice: the step's state and
// its nodes, the hosts of its task instances in the step's order with their
// task ids (an instance without an id gets its index in that order).
//
// Failures: open() and next() answer false with a one-line reason; next()
// also when no notice came within timeout_ms (< 0: no bound). Every read
// on a connection is bounded by 30 seconds. One thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HostFile.h"

class CvSocket;
class CvStream;

struct StepNotice {
  std::string job_id;
  std::string step_id;
  int state = -1;  // Step::state_code
  std::vector<NodeTasks> nodes;
};

class StepNoticeListener {
 public:
  StepNoticeListener();
  ~StepNoticeListener();
  bool open(std::string& why);
  int port() const { return port_; }
  bool next(StepNotice& out, int timeout_ms, std::string& why);

 private:
  bool accept(int timeout_ms, std::string& why);
  void drop();

  std::unique_ptr<CvSocket> listener_;
  CvStream* conn_ = nullptr;  // owns its socket
  int port_ = -1;
};
