// What the execution daemon's unit tests share: a connected pair of streams
// (the test plays the peer at one end, the code under test runs at the
// other), the machines and starter-table steps the tests work on, and
// readers of what the daemon writes. Test code only; each object belongs to
// the test that makes it and is not shared between threads unless the test
// says so.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "net/CvSocket.h"
#include "fwork/InboundTransAction.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/Status.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"

namespace startd_unit {

// Two framework streams over a unix socket pair, deleted with the pair.
// Reads and writes give up after ten seconds, so that a message cut short
// shows as a failure rather than a hang.
struct StreamPair {
  StreamPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = new CvStream(timed(fds[0]));
    node = new CvStream(timed(fds[1]));
  }
  ~StreamPair() {
    delete peer;
    delete node;
  }
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;

  // What the node's end wrote, as raw bytes (waits for at least n).
  std::string written(size_t n) {
    std::string got;
    char buf[256];
    while (got.size() < n) {
      ssize_t r = read(fds[0], buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  int fds[2] = {-1, -1};  // the peer's descriptor, then the node's
  CvStream* peer;         // the test's end
  CvStream* node;         // the end handed to the code under test

 private:
  static CvSocket* timed(int fd) {
    auto* s = new CvSocket(fd);
    s->setTimeouts(10000, 10000);
    return s;
  }
};

// The machine of that name (the machine table keeps it).
inline CvMachine* test_machine(const char* name) {
  Machine* m = Machine::get_machine(name);
  m->rel_ref("test");
  return dynamic_cast<CvMachine*>(m);
}

// A new initialised step of this machine with the given id and dispatch
// time, its own Status in state, not yet in any table; its job (named by
// the id without the step number, one reference held for the caller's
// unref) reports to no scheduling daemon, so nothing leaves the test.
inline StartdStep* new_machine_step(Status::state_code state, const char* sid, time_t dispatch = 0) {
  Job* j = Job::createNew();
  j->get_ref("test");
  std::string id(sid);
  j->id(string(id.substr(0, id.rfind('.')).c_str()));
  auto* s = new StartdStep;
  s->id(sid);
  s->dispatchTime(dispatch);
  Status st;
  st.state(state);
  s->machines().add(*test_machine(local_host_name().c_str()), &st);
  j->addStep(s);
  EXPECT_EQ(s->initialize(), 0);
  return s;
}

// A step made by new_machine_step, in d's starter table. Taken out of the
// table and released at the end of the scope.
class TableStep {
 public:
  TableStep(Startd& d, Status::state_code state, const char* sid, time_t dispatch = 0)
      : d_(d), s_(new_machine_step(state, sid, dispatch)) {
    EXPECT_EQ(d.Starters.addEntry(s_), 1);
  }
  ~TableStep() {
    d_.Starters.removeEntry(s_);
    s_->unref("test");
  }
  TableStep(const TableStep&) = delete;
  TableStep& operator=(const TableStep&) = delete;

  StartdStep* get() const { return s_; }
  operator StartdStep*() const { return s_; }
  StartdStep* operator->() const { return s_; }

 private:
  Startd& d_;
  StartdStep* s_;
};

// The user time of a usage in microseconds, and setting it.
inline int64_t utime(const Rusage& r) {
  return r._ru.ru_utime_sec * 1000000 + r._ru.ru_utime_usec;
}

inline void set_utime(Rusage& r, int64_t micro) {
  r._ru.ru_utime_sec = micro / 1000000;
  r._ru.ru_utime_usec = micro % 1000000;
}

// The same for a step's cumulative usages (StartdStep::step_usage_cumulative
// or starter_usage_cumulative), under the step's usage lock.
using CumulativeUsage = Rusage StartdStep::*;
inline int64_t cumulative_utime(StartdStep& s, CumulativeUsage which) {
  UsageGuard usageHold(s, TracedLock::READ, "test");
  return utime(s.*which);
}

inline void set_cumulative_utime(StartdStep& s, CumulativeUsage which, int64_t micro) {
  UsageGuard usageHold(s, TracedLock::WRITE, "test");
  set_utime(s.*which, micro);
}

// Runs the inbound handler h on node (its end of a pair) for an
// authenticated sender: a daemon of this cluster (root) when from_daemon,
// else a user of the node (uid 1000).
inline void run_from(InboundTransAction& h, CvStream* node, bool from_daemon) {
  PeerIdentity peer;
  peer.authenticated = true;
  peer.uid = from_daemon ? 0 : 1000;
  peer.cluster_daemon = from_daemon;
  h.setStream(node);
  h.setPeerIdentity(&peer);
  h.do_command();
  h.setPeerIdentity(nullptr);
}

// Reads what follows the status part of a report the way the scheduling
// daemon does: the step and starter usages (their user times must be
// step_us and starter_us) when usages, the end of the record, and an empty
// second record when second_record.
inline void expect_report_end(CvStream& in, bool usages, int64_t step_us, int64_t starter_us,
                              bool second_record) {
  if (usages) {
    Rusage step, starter;
    ASSERT_TRUE(step.routeFastPath(in) && starter.routeFastPath(in));
    EXPECT_EQ(utime(step), step_us);
    EXPECT_EQ(utime(starter), starter_us);
  }
  int more = 0;
  EXPECT_FALSE(in.route(more)) << "the record ends here";
  ASSERT_TRUE(in.skiprecord());
  if (second_record) {
    EXPECT_FALSE(in.route(more)) << "the second record is empty";
    ASSERT_TRUE(in.skiprecord());
  }
}

// The field identifiers of the framed machine that follows the instance in
// a record block, in wire order; a negative single value says where the
// block stopped making sense.
inline std::vector<int> machine_fields(const std::string& block) {
  CvStream s(new BufferFileDesc(block));
  s.decode();
  std::vector<int> ids;
  Element* instance = nullptr;
  if (!Element::route_decode(s, instance)) return {-1};
  release_element(instance);
  int type = 0;
  if (!s.route(type)) return {-2};
  for (;;) {
    int id = 0;
    if (!s.route(id)) return {-3};
    if (id == 0) break;
    ids.push_back(id);
    Element* v = nullptr;
    if (!Element::route_decode(s, v)) return {-4};
    release_element(v);
  }
  return ids;
}

}  // namespace startd_unit
