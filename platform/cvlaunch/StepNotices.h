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
// task ids (an instance without an id, the master task's, is left out).
//
// From open() until the listener is destroyed, it accepts on a thread of
// its own and serves each connection on a thread of that connection's, so
// a peer that connects and sends nothing holds back no other connection:
// notices keep being answered whether or not next() is called, and wait
// for it in arrival order. Each read on a connection is bounded by 30 seconds; when
// more than 64 connections have not yet sent their preamble, the oldest of
// them is closed. A connection for which no thread can be started is closed
// unserved, and the listener goes on. Destroying the listener closes its
// connections and joins its threads.
//
// Failures: open() and next() answer false with a one-line reason; next()
// also when no notice came within timeout_ms (< 0: no bound, next() then
// returns only with a notice). open() and next() are for one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  // Starts a connection's thread; throws as std::thread's constructor does
  // when it cannot. The default is std::thread itself.
  using ThreadStart = std::function<std::thread(std::function<void()>)>;

  explicit StepNoticeListener(ThreadStart start_thread = nullptr);
  ~StepNoticeListener();
  StepNoticeListener(const StepNoticeListener&) = delete;
  StepNoticeListener& operator=(const StepNoticeListener&) = delete;

  bool open(std::string& why);
  int port() const { return port_; }
  bool next(StepNotice& out, int timeout_ms, std::string& why);

 private:
  struct Conn {
    int fd = -1;          // while its thread has the socket open
    bool proven = false;  // its preamble came from a cluster daemon
    bool done = false;    // its thread has ended
    std::thread thread;
  };

  void acceptLoop();
  void serve(uint64_t key, CvStream* s, CvSocket* sock);
  void reapDone();  // joins the ended connection threads; m_ held

  ThreadStart start_thread_;
  std::unique_ptr<CvSocket> listener_;
  int port_ = -1;
  int wake_[2] = {-1, -1};  // closes the accept loop
  std::thread acceptor_;

  std::mutex m_;
  std::condition_variable arrived_;
  std::deque<StepNotice> notices_;
  std::map<uint64_t, Conn> conns_;  // by the order of their arrival
  uint64_t next_key_ = 0;
};
