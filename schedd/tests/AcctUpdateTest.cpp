// The accounting updates of the execution daemons (AcctUpdateCmd 60 and
// HierarchicalAcctCmd 160), each run on a stream in memory as the execution
// daemon sends it: who is heard, what is answered, which machine's usage is
// stored, and when the step's usage totals are recomputed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "net/PeerIdentity.h"
#include "job/DispatchUsage.h"
#include "job/MachineAttrSet.h"
#include "job/Status.h"
#include "AcctUpdateInboundTransaction.h"
#include "HierarchicalAcctUpdateInboundTransaction.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestJobs.h"
#include "tests/ScheddTestPeer.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/testing/WireBytes.h"
#include "util/testing/CaptureLog.h"

namespace {

using schedd_test::record;
using wire_bytes::ints;

const char* const kMachines[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

// Who is on the other end: what its credential says, the host it claims
// (the connection's machine) and the address it came from.
struct Sender {
  // run() uses host twice, for the identity and for the machine set on the transaction, while
  // address goes into the identity alone. The two can therefore disagree, as for a daemon that
  // claims another's machine.
  const char* what;
  bool has_identity, authenticated, cluster_daemon;
  const char* host;
  const char* address;
};
// The accepted sender. Tests that need the daemon of another machine copy it and change host and
// address together.
const Sender kDaemonOf3{
    "the daemon of the step's second machine", true, true, true, "127.0.0.3", "127.0.0.3"};
// Each entry departs from kDaemonOf3 in one respect, so a refusal can be put down to that one
// check. In the last entry host and address agree with each other, and it is the step that lacks
// the machine.
const Sender kRefused[] = {
    {"no identity", false, false, false, "127.0.0.3", "127.0.0.3"},
    {"unauthenticated", true, false, true, "127.0.0.3", "127.0.0.3"},
    {"a user, not a daemon", true, true, false, "127.0.0.3", "127.0.0.3"},
    {"a daemon elsewhere claiming a machine of the step", true, true, true, "127.0.0.3", "127.0.0.9"},
    {"the daemon of a machine outside the step", true, true, true, "127.0.0.9", "127.0.0.9"},
};

class AcctUpdateTest : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon> {
 protected:
  void SetUp() override {
    makeJob("host.5", "host.5.0");
    for (const char* name : kMachines) addMachine(name, statusIn(Status::STATE_RUNNING));
    step->state(Step::STATE_RUNNING);
    // The machines and the state are set before the job is filed. The macro is needed because an
    // ASSERT inside fileJob() leaves that function alone, and SetUp would otherwise go on without
    // a filed step.
    ASSERT_NO_FATAL_FAILURE(fileJob());
    ASSERT_EQ(ss->machineListCount(), 3);
    // Gives every machine a usage to start from, so that stored_seconds() reads 0, not -1, for a
    // machine that has had no update.
    for (int i = 0; i < 3; ++i)
      ss->initDispatchUsage(ss->machine_list[i], step->machineStatus(kMachines[i]), true);
  }

  // Runs tx on a stream that reads `in`, from s; answers what the daemon
  // wrote. consumed tells whether the input was read to its end.
  template <class T>
  std::string run(T& tx, const std::string& in, const Sender& s, bool* consumed = nullptr) {
    // The identity is filled in for every sender but handed over below only when has_identity is
    // set. With "no identity" the transaction has none at all, which differs from having one whose
    // flags are false.
    PeerIdentity id;
    id.authenticated = s.authenticated;
    id.cluster_daemon = s.cluster_daemon;
    id.host = s.host;
    id.address = s.address;
    // The uid is 0 for every sender, also for the one that is a user: what sets the cases apart is
    // the flags, the host and the address.
    id.uid = 0;
    Machine* m = Machine::get_machine(s.host);
    // Read before the command so that a reference left behind on any path, refusals and cut input
    // included, shows as a difference afterwards.
    int refs = ss->display_ref();
    schedd_test::Conn c(in);
    tx.setStream(&c.stream);
    tx.setMachine(m);
    if (s.has_identity) tx.setPeerIdentity(&id);
    tx.do_command();
    // True when the read position has reached the end of the input. A refused record must be read
    // to its end too, or its rest would be taken for the start of the next one.
    if (consumed) *consumed = c.peer->pos == c.peer->in.size();
    EXPECT_EQ(ss->display_ref(), refs) << "every step reference taken is given back";
    m->rel_ref("test");
    return c.peer->out;
  }

  // A status carrying a dispatch usage with the given user seconds for the
  // step and starter seconds for the starter; the caller holds one
  // reference.
  static Status* usage_status(int step_seconds, int starter_seconds) {
    auto* st = new Status;
    st->get_ref("test");
    st->_state = Status::STATE_COMPLETED;
    auto* du = new DispatchUsage;
    du->get_ref("test");
    du->step_usage._ru.ru_utime_sec = step_seconds;
    du->starter_usage._ru.ru_utime_sec = starter_seconds;
    st->dispatchUsage(du);
    // Gives back the reference taken above. The status holds the usage from here on, so releasing
    // the status is all a caller has to do.
    du->rel_ref("test");
    return st;
  }
  // What f writes into one record, with its fragment marks (a record may
  // take several fragments).
  template <class F>
  static std::string records(F f) {
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    // The end of the record belongs to the bytes: without it the reader would have no complete
    // record. A failed route shows up here as a test failure.
    EXPECT_TRUE(f(s) && s.endofrecord(1));
    return buf->bytes();
  }
  // The record of AcctUpdateCmd 60 as the execution daemon writes it.
  static std::string acct(const std::string& sid, int step_seconds, int starter_seconds = 0) {
    Status* st = usage_status(step_seconds, starter_seconds);
    std::string bytes = records([&](CvStream& s) {
      // The low byte of the flag, 0x3c, is 60, the number of the command. The step id follows and
      // then the status, the order in which the transaction reads them.
      s.routeFlag(0x4200003c);
      string id(sid.c_str());
      return s.route(id) && st->routeFastPath(s);
    });
    st->rel_ref("test");
    return bytes;
  }
  // The record of HierarchicalAcctCmd 160: the machines with their usages.
  static std::string hier(const std::string& sid, const std::vector<std::pair<const char*, int>>& usages) {
    MachineAttrSet<Status> list;
    std::vector<Machine*> ms;
    for (const auto& [name, seconds] : usages) {
      Machine* m = Machine::get_machine(name);
      ms.push_back(m);
      Status* st = usage_status(seconds, 0);
      // The list keeps the status after the reference of this loop is given back. The cast is to a
      // reference, so a machine of another type would throw instead of passing a null on.
      list.add(*dynamic_cast<CvMachine*>(m), st);
      st->rel_ref("test");
    }
    std::string bytes = records([&](CvStream& s) {
      // The low byte, 0xa0, is 160, the number of the hierarchical command.
      s.routeFlag(0x420000a0);
      string id(sid.c_str());
      return s.route(id) && list.routeFastPath(s);
    });
    // The list is emptied while its machines are still held; their references from get_machine go
    // last.
    list.clear();
    for (Machine* m : ms) m->rel_ref("test");
    return bytes;
  }
  // The user seconds stored for one machine, or -1 when its status has no usage. The machine must
  // be one of the step's, since its status is used without a check.
  int64_t stored_seconds(const char* machine) {
    DispatchUsage* du = step->machineStatus(machine)->dispatchUsage();
    return du ? du->step_usage._ru.ru_utime_sec : -1;
  }
  // The sum over the machines as last computed. It lags behind stored_seconds() until the next
  // recomputation.
  int64_t total_seconds() { return step->stepUsageTotal()._ru.ru_utime_sec; }
};

// Both answers are compared with everything the transaction wrote, so a second answer or a stray
// byte fails the test as well.
const std::string kAccepted = record(ints({1}));
const std::string kRefusedAnswer = record(ints({-1}));

TEST_F(AcctUpdateTest, UpdateIsStoredOnlyFromTheDaemonOfAMachineOfTheStep) {
  for (const Sender& s : kRefused) {
    // A new capture for each sender, so the refusal found in the text belongs to this one and not
    // to an earlier round.
    CaptureLog log(D_ALWAYS);
    AcctUpdateInboundTransaction tx;
    bool consumed = false;
    EXPECT_EQ(run(tx, acct("host.5.0", 7), s, &consumed), kRefusedAnswer) << s.what;
    EXPECT_TRUE(consumed) << "the record is read to its end: " << s.what;
    EXPECT_EQ(tx.getStatus(), 1) << "the connection stays in step: " << s.what;
    EXPECT_NE(log.text().find("ACCT_UPDATE: Accounting update for step host.5.0 refused"), std::string::npos)
        << s.what;
    EXPECT_EQ(stored_seconds("127.0.0.3"), 0) << s.what;
    EXPECT_EQ(ss->acct_update_count, 0) << s.what;
  }
  // The refused updates came first and left the count at 0, so the 1 expected below comes from
  // this update alone.
  AcctUpdateInboundTransaction tx;
  EXPECT_EQ(run(tx, acct("host.5.0", 7), kDaemonOf3), kAccepted);
  EXPECT_EQ(stored_seconds("127.0.0.3"), 7);
  EXPECT_EQ(stored_seconds("127.0.0.2"), 0) << "only the sender's machine is touched";
  EXPECT_EQ(ss->acct_update_count, 1);
}

TEST_F(AcctUpdateTest, UpdateForAStepTheDaemonDoesNotHaveIsRefusedAndLeavesNothing) {
  CaptureLog log(D_ALWAYS);
  AcctUpdateInboundTransaction tx;
  bool consumed = false;
  // The sender is one that is accepted for host.5.0. The refusal therefore rests on the step id.
  EXPECT_EQ(run(tx, acct("host.5.9", 7), kDaemonOf3, &consumed), kRefusedAnswer);
  EXPECT_TRUE(consumed);
  EXPECT_NE(log.text().find("ACCT_UPDATE: Step host.5.9 could not be located."), std::string::npos);
  EXPECT_EQ(stored_seconds("127.0.0.3"), 0);
  EXPECT_EQ(ss->acct_update_count, 0);
}

TEST_F(AcctUpdateTest, TotalsAreRecomputedOnceEveryMachineCountOfUpdates) {
  struct Report {
    const char* machine;
    int step_seconds, starter_seconds;
    int count_after;
    int64_t step_total, starter_total;
  };
  const Report reports[] = {
      {"127.0.0.2", 1, 10, 1, 0, 0},
      {"127.0.0.3", 2, 20, 2, 0, 0},
      {"127.0.0.4", 3, 30, 0, 6, 60},  // the third recomputes and starts again
      {"127.0.0.2", 5, 50, 1, 6, 60},  // the fourth only counts
  };
  for (const Report& r : reports) {
    Sender s = kDaemonOf3;
    s.host = s.address = r.machine;
    AcctUpdateInboundTransaction tx;
    ASSERT_EQ(run(tx, acct("host.5.0", r.step_seconds, r.starter_seconds), s), kAccepted) << r.machine;
    EXPECT_EQ(stored_seconds(r.machine), r.step_seconds);
    EXPECT_EQ(ss->acct_update_count, r.count_after) << r.machine;
    EXPECT_EQ(total_seconds(), r.step_total) << r.machine;
    EXPECT_EQ(step->starterUsageTotal()._ru.ru_utime_sec, r.starter_total) << r.machine;
  }
  // The machines' usage records, which the history record carries, hold
  // the latest usage of each machine.
  MachineUsage* mu = step->findMachineUsage(string("127.0.0.2"));
  // The usage record already shows the 5 of the fourth update, although the totals still include
  // the older 1.
  ASSERT_NE(mu, nullptr);
  ASSERT_NE(mu->lastDispatchUsage(), nullptr);
  EXPECT_EQ(mu->lastDispatchUsage()->step_usage._ru.ru_utime_sec, 5);
}

TEST_F(AcctUpdateTest, HierarchicalUpdateStoresEachListedMachineAndRecomputesAtTheThird) {
  Sender top = kDaemonOf3;
  // One machine's daemon reports for all three: the sender has to belong to the step, but the
  // listed machines need not be its own.
  top.host = top.address = "127.0.0.2";
  HierarchicalAcctUpdateInboundTransaction tx;
  bool consumed = false;
  EXPECT_EQ(run(tx, hier("host.5.0", {{"127.0.0.2", 1}, {"127.0.0.3", 2}, {"127.0.0.4", 4}}), top, &consumed),
            kAccepted);
  EXPECT_TRUE(consumed);
  // One message counts as three updates, one for each machine stored: 1+2+4=7, and the count is
  // back at 0.
  EXPECT_EQ(total_seconds(), 7) << "recomputed at the third machine";
  EXPECT_EQ(ss->acct_update_count, 0);
}

TEST_F(AcctUpdateTest, HierarchicalUpdateSkipsAMachineOutsideTheStepAndStoresTheOthers) {
  CaptureLog log(D_ALWAYS);
  Sender top = kDaemonOf3;
  top.host = top.address = "127.0.0.2";
  HierarchicalAcctUpdateInboundTransaction tx;
  EXPECT_EQ(run(tx, hier("host.5.0", {{"127.0.0.2", 1}, {"127.0.0.9", 2}, {"127.0.0.4", 4}}), top),
            kAccepted);
  EXPECT_EQ(stored_seconds("127.0.0.2"), 1);
  EXPECT_EQ(stored_seconds("127.0.0.3"), 0);
  EXPECT_EQ(stored_seconds("127.0.0.4"), 4);
  // The skipped machine is not counted. Of three listed only two are stored, so the count stops at
  // 2, short of the three that start a recomputation, while the answer is still an acceptance.
  EXPECT_EQ(ss->acct_update_count, 2) << "no recomputation yet";
  EXPECT_EQ(total_seconds(), 0);
  EXPECT_NE(log.text().find("H_ACCT_UPDATE: host.5.0 Cannot find status object for machine 127.0.0.9."),
            std::string::npos);
}

TEST_F(AcctUpdateTest, HierarchicalUpdateIsRefusedForAnUnknownStepAndForAnyoneButTheStepsDaemons) {
  // The first case pairs an accepted sender with an unknown step, the others a known step with a
  // refused sender, so each has one reason to be refused.
  std::vector<std::pair<std::string, Sender>> cases = {{"host.5.9", kDaemonOf3}};
  for (const Sender& s : kRefused) cases.emplace_back("host.5.0", s);
  for (const auto& [sid, s] : cases) {
    HierarchicalAcctUpdateInboundTransaction tx;
    bool consumed = false;
    EXPECT_EQ(run(tx, hier(sid, {{"127.0.0.3", 2}}), s, &consumed), kRefusedAnswer) << sid << ": " << s.what;
    EXPECT_TRUE(consumed) << s.what;
    EXPECT_EQ(stored_seconds("127.0.0.3"), 0) << s.what;
    EXPECT_EQ(ss->acct_update_count, 0) << s.what;
  }
}

TEST_F(AcctUpdateTest, TruncatedUpdatesAreDroppedWithoutAnAnswer) {
  const std::string whole = acct("host.5.0", 7);
  // The cuts leave nothing, a few bytes, half the record and all but its last four bytes. Unlike a
  // refusal, which is answered and leaves status 1, a cut record gets no answer and leaves status
  // 0.
  for (size_t cut : {size_t{0}, size_t{6}, whole.size() / 2, whole.size() - 4}) {
    AcctUpdateInboundTransaction tx;
    std::string in = whole.substr(0, cut);
    EXPECT_EQ(run(tx, in, kDaemonOf3), "") << "cut at " << cut;
    EXPECT_EQ(tx.getStatus(), 0) << "cut at " << cut;
    EXPECT_EQ(stored_seconds("127.0.0.3"), 0);
  }
  const std::string hwhole = hier("host.5.0", {{"127.0.0.3", 2}});
  HierarchicalAcctUpdateInboundTransaction htx;
  // The hierarchical record lacks its last eight bytes. The machine stays at 0 seconds, so nothing
  // from an incomplete list is stored.
  EXPECT_EQ(run(htx, hwhole.substr(0, hwhole.size() - 8), kDaemonOf3), "");
  EXPECT_EQ(stored_seconds("127.0.0.3"), 0);
}

}  // namespace
