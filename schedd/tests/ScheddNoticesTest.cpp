/*
 * Drives the outbound transactions that carry the daemon's notices over a scripted connection and
 * checks the bytes sent, the result, the log text and the state left behind. A test typically
 * builds a Conn from the bytes the peer will answer with and a flag that makes writes fail, passes
 * a new transaction to run, and then looks at conn.peer and the captured log. Two tests hold the
 * transaction's reference themselves instead, because they call reInit or look at a semaphore
 * around the last release. Fair share settings are static and outlive a test, so the fixture
 * resets them on both sides of each one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "FairShare/FairShare.h"
#include "config/CvMachine.h"
#include "job/JobKeys.h"
#include "ResetCMOutboundTransaction.h"
#include "ResetResMgrOutboundTransaction.h"
#include "ScheddShutdownOutboundTransaction.h"
#include "SendCvMachineOutboundTransaction.h"
#include "SendCvMachineResMgrOutboundTransaction.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/testing/WireBytes.h"
#include "tests/ScheddTestPeer.h"
#include "util/testing/CaptureLog.h"

using wire_bytes::ints;

namespace {
using schedd_test::Conn;
using schedd_test::int_answer;
using schedd_test::record;
using schedd_test::run;

// A machine record that remembers the route-flag word it was encoded under,
// or refuses to encode.
class ProbeMachine : public CvMachine {
 public:
  // With refuse set, encode returns 0 and writes nothing, which stands in for a machine that
  // cannot be buffered.
  explicit ProbeMachine(const char* n, bool refuse = false) : CvMachine(n), refuse_(refuse) {}
  int encode(CvStream& s) override {
    // Noted before the refusal is considered, so the flag is recorded even when encoding fails.
    seen_flag = s.routeFlag();
    return refuse_ ? 0 : CvMachine::encode(s);
  }
  // Stays 0 until the first encode, which lets a test tell whether the machine was encoded at all.
  unsigned seen_flag = 0;

 private:
  bool refuse_;
};

class ScheddNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FairShare::setOn(false);
    FairShare::set_fair_share_interval(0);
  }
  // Runs the same reset again, so an interval or an on state set by the last case does not reach
  // the next test.
  void TearDown() override { SetUp(); }
  // One capture serves the whole test. Loops that look for messages case by case clear it first,
  // or a line from an earlier case could satisfy a later one.
  CaptureLog log{D_TRANSACTION | D_FAIRSHARE};
};

}  // namespace

TEST_F(ScheddNoticesTest, ReInitAnswersAndRouteFlags) {
  ProbeMachine own("own.host");
  // The shutdown transaction is given a pointer to this semaphore, so it has to outlive the loop
  // that releases the transactions.
  Semaphore sync(0, 0);
  JobKeys keys;
  struct Case {
    const char* name;
    OutboundTransAction* t;
    int command;
    // The low byte repeats the command: 0x16 is 22, 0x13 is 19 and 0x18 is 24. The high byte goes
    // with the receiver: 0x23 for the two central manager rows, 0x2C for the two resource manager
    // rows and 0x20 for the shutdown row.
    unsigned flag;
    int answer;
  } cases[] = {
      {"ResetCM", new ResetCMOutboundTransaction(), 22, 0x23000016u, OutboundTransAction::RETRY},
      {"ResetResMgr", new ResetResMgrOutboundTransaction(&keys, "rm.host"), 22, 0x2C000016u,
       OutboundTransAction::RETRY},
      {"SendCvMachine", new SendCvMachineOutboundTransaction(&own), 19, 0x23000013u,
       OutboundTransAction::DEQUEUE},
      {"SendCvMachineResMgr", new SendCvMachineResMgrOutboundTransaction(&own), 19, 0x2C000013u,
       OutboundTransAction::DEQUEUE},
      {"ScheddShutdown", new ScheddShutdownOutboundTransaction(&sync), 24, 0x20000018u,
       OutboundTransAction::DEQUEUE},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transaction starts without references. This takes the first one, so the rel_ref at the
    // end of the loop body is the last and frees it.
    c.t->get_ref(nullptr);
    EXPECT_EQ(c.t->command(), c.command);
    EXPECT_EQ(c.t->socketType(), SockStream);
    EXPECT_EQ(c.t->routeFlag(), c.flag);
    EXPECT_EQ(c.t->reInit(1), c.answer);
    // A second, larger argument shows that the answer does not turn from RETRY to DEQUEUE between
    // 1 and 7.
    EXPECT_EQ(c.t->reInit(7), c.answer);
    c.t->rel_ref(nullptr);
  }
}

TEST_F(ScheddNoticesTest, ResetCMSendsAnEmptyRecordAndFailsWhenItCannot) {
  Conn ok;
  EXPECT_TRUE(run(new ResetCMOutboundTransaction(), ok));
  // The command number is the whole payload of the record.
  EXPECT_EQ(ok.peer->out, record(ints({22})));

  // The second argument makes writes fail, and the failure has to come back as the result of run.
  Conn broken("", true);
  EXPECT_FALSE(run(new ResetCMOutboundTransaction(), broken));
}

TEST_F(ScheddNoticesTest, ResetResMgrSetsTheKeyBaseOnlyFromAnAnswer) {
  struct Case {
    const char* name;
    // The peer's whole input. In the second row the first record holds 0x30000 and 99 and another
    // record with 5 follows, yet the base becomes 0x30000: one int is taken and the rest is
    // ignored.
    std::string answer;
    bool fail_writes;
    int ok;
    // The value 7 is the base set before the run, so it marks the rows in which the keys must stay
    // untouched.
    int base_after;
    // The range is logged as eight hex digits without a prefix, so 0x30000 appears as 00030000.
    const char* logged;
  } cases[] = {
      {"answered", int_answer(0x00120000), false, 1, 0x00120000, "Setting job key range to 00120000.\n"},
      {"answer with more after the int", record(ints({0x30000, 99})) + int_answer(5), false, 1, 0x30000,
       "Setting job key range to 00030000.\n"},
      {"no answer", "", false, 0, 7,
       "ResetResMgrOutboundTransaction::do_command(): Unable to receive job key range from resource manager "
       "daemon on rm.host.\n"},
      {"request not sent", int_answer(0x50000), true, 0, 7, "Sending request for job key range"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    JobKeys keys;
    keys.setJobKeyBase(7);
    Conn conn(c.answer, c.fail_writes);
    EXPECT_EQ(run(new ResetResMgrOutboundTransaction(&keys, "rm.host"), conn), c.ok);
    EXPECT_EQ(keys.jobKeyBase(), c.base_after);
    // When writes fail there is no complete request to compare, so the bytes are checked just for
    // the other rows.
    if (!c.fail_writes) {
      EXPECT_EQ(conn.peer->out, record(ints({22})));
    }
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    // The request line is expected in the failing rows too, as it is logged whether or not the
    // send works.
    EXPECT_NE(log.text().find("Sending request for job key range to resource manager daemon on rm.host.\n"),
              std::string::npos);
  }
}

TEST_F(ScheddNoticesTest, ResetResMgrNamesTheQueueDestinationWhenThereIsOne) {
  std::unique_ptr<Machine> dest(new Machine("resmgr.queue.host"));
  JobKeys keys;
  Conn conn(int_answer(0x10000));
  auto* t = new ResetResMgrOutboundTransaction(&keys, "rm.host");
  // The destination's name takes the place of the constructor's rm.host in the message. The test
  // keeps ownership of the machine, which was declared first and so lives until the transaction is
  // done.
  t->setDestination(dest.get());
  EXPECT_TRUE(run(t, conn));
  EXPECT_NE(log.text().find("resource manager daemon on resmgr.queue.host.\n"), std::string::npos)
      << log.text();
}

// The count starts at 0 and must end at 1 on every path. A waiter would hang at 0, and 2 would
// mean that two of the paths through do_command, reInit and the final release had both posted.
TEST_F(ScheddNoticesTest, ShutdownNoticePostsItsSemaphoreExactlyOnce) {
  struct Case {
    const char* name;
    bool run;
    bool fail_writes;
    bool reinit;
  } cases[] = {
      {"sent", true, false, false},
      {"send failed, queue asks reInit", true, true, true},
      {"never connected, queue asks reInit", false, false, true},
      {"purged without running", false, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Semaphore sync(0, 0);
    auto* t = new ScheddShutdownOutboundTransaction(&sync);
    // Held by hand rather than through run, so that the transaction is still alive for the
    // semaphore check and the reInit call.
    t->get_ref(nullptr);
    Conn conn("", c.fail_writes);
    if (c.run) {
      // A failed write gives 0, but the semaphore has been posted by then all the same.
      EXPECT_EQ(t->executeCommand(&conn.stream), c.fail_writes ? 0 : 1);
      EXPECT_EQ(sync.value(), 1) << "posted by do_command";
      if (!c.fail_writes) {
        EXPECT_EQ(conn.peer->out, record(ints({24})));
      }
    }
    if (c.reinit) {
      // After a failed send this must not post a second time, since do_command has already done
      // so.
      EXPECT_EQ(t->reInit(1), OutboundTransAction::DEQUEUE);
    }
    // The last reference goes here. In the row that neither runs nor asks reInit, this is the one
    // step left that can post.
    t->rel_ref(nullptr);
    EXPECT_EQ(sync.value(), 1);
  }
}

TEST_F(ScheddNoticesTest, MachineRecordGoesAsOneDatumEncodedUnderTheReceiversRouteFlag) {
  struct Case {
    const char* name;
    bool to_cm;
    unsigned flag;
  } cases[] = {{"central manager", true, 0x23000013u}, {"resource manager", false, 0x2C000013u}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeMachine own("own.host");
    own.set_architecture("x86_64");
    // The central manager replies with an interval, here 60, and the transaction reads it. The
    // resource manager variant succeeds with no answer at all.
    Conn conn(c.to_cm ? int_answer(60) : "");
    OutboundTransAction* t;
    if (c.to_cm) {
      t = new SendCvMachineOutboundTransaction(&own);
    } else {
      t = new SendCvMachineResMgrOutboundTransaction(&own);
    }
    // Checked before run, which shows that the constructor already encodes the machine and does so
    // under the transaction's own route flag.
    EXPECT_EQ(own.seen_flag, c.flag);
    own.set_architecture("ppc64");  // changes after construction are not sent
    EXPECT_TRUE(run(t, conn));

    // The record: the number, then a counted, padded byte string; nothing more.
    const std::string& out = conn.peer->out;
    // Twelve bytes are the least possible: four each for the record header, the command and the
    // datum length.
    ASSERT_GE(out.size(), 12u);
    // The header has its top bit set and holds the number of bytes after it. A datum of 5 bytes is
    // padded to 8, so the record has 20 bytes and the header is 0x80000010.
    EXPECT_EQ(out.substr(0, 8), ints({static_cast<int>(0x80000000u | (out.size() - 4)), 19}));
    // The length is big-endian. The bytes are made unsigned first, as a plain char of 0x80 or more
    // could be sign-extended and spoil the result.
    unsigned len = (static_cast<unsigned char>(out[8]) << 24) | (static_cast<unsigned char>(out[9]) << 16) |
                   (static_cast<unsigned char>(out[10]) << 8) | static_cast<unsigned char>(out[11]);
    // Rounds the length up to a multiple of four, so 5 becomes 8 and 8 stays 8. Equality also
    // rules out trailing bytes.
    ASSERT_EQ(out.size(), 12 + ((len + 3) & ~3u));
    std::string datum = out.substr(12, len);

    // The datum is a record stream of its own holding the machine.
    CvStream in(new BufferFileDesc(datum));
    in.decode();
    CvMachine got("");
    // A non-null pointer makes route_decode fill this object instead of creating one.
    Element* into = &got;
    ASSERT_TRUE(Element::route_decode(in, into));
    EXPECT_STREQ(got.name(), "own.host");
    EXPECT_EQ(std::string(got.get_architecture().c_str()), "x86_64");
  }
}

TEST_F(ScheddNoticesTest, MachineRecordThatCannotBeEncodedIsNeverSent) {
  for (bool to_cm : {true, false}) {
    for (bool null_machine : {true, false}) {
      SCOPED_TRACE(std::string(to_cm ? "central manager" : "resource manager") +
                   (null_machine ? ", null" : ""));
      // The failure is logged while the transaction is constructed, so the log must be cleared
      // before that and not just before run.
      log.clear();
      ProbeMachine bad("bad.host", true);
      CvMachine* m = null_machine ? nullptr : &bad;
      // An answer is waiting although nothing should be sent. Reading it would move peer->pos and
      // turn fair share on, and the checks below look for both.
      Conn conn(int_answer(60));
      OutboundTransAction* t;
      if (to_cm) {
        t = new SendCvMachineOutboundTransaction(m);
      } else {
        t = new SendCvMachineResMgrOutboundTransaction(m);
      }
      EXPECT_NE(log.text().find("SendCvMachine: Failed to buffer machine context.\n"), std::string::npos);
      EXPECT_FALSE(run(t, conn));
      EXPECT_EQ(conn.peer->out, "");
      EXPECT_EQ(conn.peer->pos, 0u) << "no answer is awaited for a record never sent";
      EXPECT_FALSE(FairShare::isOn());
    }
  }
}

TEST_F(ScheddNoticesTest, FailedSendIsReportedAndTheIntervalIsStillRead) {
  ProbeMachine own("own.host");
  // Writes fail but the answer of 120 can still be read. The result is false, yet the interval is
  // applied, unlike the case where the record could not be buffered and no answer is read.
  Conn to_cm(int_answer(120), true);
  EXPECT_FALSE(run(new SendCvMachineOutboundTransaction(&own), to_cm));
  EXPECT_NE(log.text().find("SendCvMachine: Failed to send endofrecord to central manager.\n"),
            std::string::npos);
  EXPECT_TRUE(FairShare::isOn());
  EXPECT_EQ(FairShare::fair_share_interval(), 120);

  log.clear();
  Conn to_rm("", true);
  EXPECT_FALSE(run(new SendCvMachineResMgrOutboundTransaction(&own), to_rm));
  EXPECT_NE(log.text().find("SendCvMachine: Failed to send endofrecord to resource manager.\n"),
            std::string::npos);
}

TEST_F(ScheddNoticesTest, CentralManagersIntervalDrivesFairShare) {
  // The expected messages contain this signature, so its spelling has to match the logged text
  // exactly.
  const char* fn = "virtual void SendCvMachineOutboundTransaction::do_command()";
  // Zero turns fair share off and keeps the old interval. A negative value warns and changes
  // nothing. A positive one is taken as the interval and leaves fair share on.
  struct Case {
    const char* name;
    bool on_before;
    int interval_before;
    // The truncated row cuts eight bytes down to six: a header announcing four bytes of payload,
    // then two of them.
    std::string answer;
    // Tells whether an int could be read, not whether its value was usable: -1 still gives 1,
    // while an empty or truncated answer gives 0.
    int ok;
    bool on_after;
    int interval_after;
    std::string logged;      // empty: nothing printed beyond the interval line
    std::string not_logged;  // empty: no check
  } cases[] = {
      {"0 while on turns it off", true, 60, int_answer(0), 1, false, 60,
       std::string("FAIRSHARE_WARNING: ") + fn + ": Turn off Fair Share Scheduling on this Schedd.\n", ""},
      {"0 while off stays off quietly", false, 60, int_answer(0), 1, false, 60, "", "FAIRSHARE_WARNING"},
      {"negative while on warns and stays on", true, 60, int_answer(-1), 1, true, 60,
       std::string("FAIRSHARE_WARNING: ") + fn +
           ": Failed to receive FAIR_SHARE_INTERVAL value from the CM.\n",
       "Turn"},
      {"negative while off warns and stays off", false, 60, int_answer(-5), 1, false, 60,
       "Failed to receive FAIR_SHARE_INTERVAL", "Turn"},
      {"new interval while off is taken and turns it on", false, 60, int_answer(300), 1, true, 300,
       std::string("FAIRSHARE_WARNING: ") + fn +
           ": FAIR_SHARE_INTERVAL has been changed from 60 to 300 to be consistent with the CM.\n",
       ""},
      {"positive while off turns it on", false, 300, int_answer(300), 1, true, 300,
       std::string("FAIRSHARE_WARNING: ") + fn + ": Turn on Fair Share Scheduling on this Schedd.\n",
       "changed"},
      {"same interval while on changes nothing", true, 300, int_answer(300), 1, true, 300, "",
       "FAIRSHARE_WARNING"},
      {"unreadable answer changes nothing and fails", true, 60, "", 0, true, 60,
       std::string("FAIRSHARE_WARNING: ") + fn +
           ": Failed to receive FAIR_SHARE_INTERVAL value from the CM.\n",
       "FAIR_SHARE_INTERVAL = "},
      {"truncated answer changes nothing", false, 60, ints({static_cast<int>(0x80000004u), 0}).substr(0, 6),
       0, false, 60, "Failed to receive FAIR_SHARE_INTERVAL", "Turn"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Both settings are preset for each case, because the previous case has changed them.
    FairShare::setOn(c.on_before);
    FairShare::set_fair_share_interval(c.interval_before);
    ProbeMachine own("own.host");
    Conn conn(c.answer);
    EXPECT_EQ(run(new SendCvMachineOutboundTransaction(&own), conn), c.ok);
    EXPECT_EQ(FairShare::isOn(), c.on_after);
    EXPECT_EQ(FairShare::fair_share_interval(), c.interval_after);
    std::string text = log.text();
    // The interval line is printed for every value that could be read, negative ones included.
    if (c.ok) {
      EXPECT_NE(text.find("FAIRSHARE: " + std::string(fn) + ": FAIR_SHARE_INTERVAL = "), std::string::npos);
    }
    if (!c.logged.empty()) {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
    if (!c.not_logged.empty()) {
      EXPECT_EQ(text.find(c.not_logged), std::string::npos) << text;
    }
  }
}
