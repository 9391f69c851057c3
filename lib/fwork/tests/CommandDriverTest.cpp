/*
 * Runs inbound transactions through CommandDriver on an in-memory stream and checks the return
 * value, the peer's counters and the reference count. The driver creates the transaction itself,
 * so the tests steer and observe it through the global g_probe, which the fixture resets before
 * each test. Further tests cover the command table with its numbers and names, the packing of the
 * route word, and the acknowledgement record that one side writes and the other reads.
 */
#include "fwork/CommandDriver.h"

#include <gtest/gtest.h>

#include <string>

#include "fwork/AllCommands.h"
#include "fwork/CommandTable.h"
#include "net/OutboundTransAction.h"
#include "sdo/BufferFileDesc.h"
#include "util/testing/CaptureLog.h"

namespace {
// The first fields are results, the others orders to ProbeTransaction: passes_wanted is the
// do_command call that finishes, final_status what it then leaves in status.
struct Probe {
  int commands = 0;
  int destroyed = 0;
  int passes_wanted = 1;
  int final_status = 1;
  bool refuse = false;
  bool keep_ref = false;
  TransAction* kept = nullptr;
};
Probe g_probe;

class ProbeTransaction : public InboundTransAction {
 public:
  ~ProbeTransaction() override { g_probe.destroyed++; }
  int commandFilter() override { return g_probe.refuse ? 1 : 0; }
  // With passes_wanted 3, calls one and two ask for a rerun and leave status alone; the third sets
  // it.
  void do_command() override {
    if (++g_probe.commands < g_probe.passes_wanted) {
      rerun();
      return;
    }
    status = g_probe.final_status;
    // The extra reference is taken once, and the pointer is kept so that the test can release it
    // later.
    if (g_probe.keep_ref && !g_probe.kept) {
      get_ref("kept by test");
      g_probe.kept = this;
    }
  }
};

struct DriverFixture : ::testing::Test {
  void SetUp() override {
    g_probe = Probe{};
    Thread::initialize();
  }
  CvStream stream{new BufferFileDesc};
  Machine peer{"peer.example"};
  // Reads a counter of the peer, where the driver books the transaction.
  int in(TransActionCounter::countType c) { return peer.transactionCounter().getData(c); }
};
}  // namespace

TEST_F(DriverFixture, RunsUntilDoneCountsAndReleases) {
  g_probe.passes_wanted = 3;
  EXPECT_EQ(CommandDriver<ProbeTransaction>::run(stream, &peer, nullptr), 1);
  EXPECT_EQ(g_probe.commands, 3);
  EXPECT_EQ(g_probe.destroyed, 1);
  // Three passes are still one transaction for the counters.
  EXPECT_EQ(in(TransActionCounter::TOTAL_IN_TRANSACTIONS), 1);
  EXPECT_EQ(in(TransActionCounter::FAILED_IN_TRANSACTIONS), 0);
  EXPECT_FALSE(Thread::hasControl());
}

TEST_F(DriverFixture, FilterRefusalLogsOnceAndSkipsTheCommand) {
  CaptureLog log(D_NETWORK);
  set_dprintf_command("Corva_test");
  g_probe.refuse = true;
  // A refusal is not a failure: the driver answers 1 and counts the transaction, but not as
  // failed.
  EXPECT_EQ(CommandDriver<ProbeTransaction>::run(stream, &peer, nullptr), 1);
  EXPECT_EQ(g_probe.commands, 0);
  EXPECT_EQ(log.text(), "Corva_test: Filter prevented transaction from executing.\n");
  EXPECT_EQ(in(TransActionCounter::TOTAL_IN_TRANSACTIONS), 1);
  EXPECT_EQ(in(TransActionCounter::FAILED_IN_TRANSACTIONS), 0);
}

TEST_F(DriverFixture, FailedStatusIsCountedAndAnswersZero) {
  g_probe.final_status = 0;
  EXPECT_EQ(CommandDriver<ProbeTransaction>::run(stream, &peer, nullptr), 0);
  EXPECT_EQ(in(TransActionCounter::TOTAL_IN_TRANSACTIONS), 1);
  EXPECT_EQ(in(TransActionCounter::FAILED_IN_TRANSACTIONS), 1);
}

TEST_F(DriverFixture, ClosedStreamAnswersZeroEvenOnSuccess) {
  stream.close();
  // The probe ends with status 1, so the 0 can only come from the closed stream.
  EXPECT_EQ(CommandDriver<ProbeTransaction>::run(stream, &peer, nullptr), 0);
}

TEST_F(DriverFixture, ExtraReferenceOutlivesTheDriver) {
  CaptureLog log(D_REFCOUNT);
  g_probe.keep_ref = true;
  CommandDriver<ProbeTransaction>::run(stream, &peer, nullptr);
  EXPECT_EQ(g_probe.destroyed, 0);
  std::string text = log.text();
  // The driver's own reference takes the count from 0 to 1, the test's to 2. The driver's release
  // brings it back to 1, so the object survives until the rel_ref below.
  EXPECT_NE(text.find("reference count incremented to 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("reference count decremented to 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CommandDriver<CMD>::run"), std::string::npos) << text;
  g_probe.kept->rel_ref(nullptr);
  EXPECT_EQ(g_probe.destroyed, 1);
}

TEST(CommandTableTest, OneClassAtTwoNumbersKeepsBothNames) {
  CommandTable table(EndOfCommands);
  table.initCmd(JobStartCmd, "JobStart", CommandDriver<ProbeTransaction>::run);
  // Both numbers share one run function, so the name has to be stored by number, not by function.
  table.initCmd(ScaleAcrossDispatchTx, "ScaleAcrossDispatch", CommandDriver<ProbeTransaction>::run);
  EXPECT_STREQ(table.name(JobStartCmd), "JobStart");
  EXPECT_STREQ(table.name(ScaleAcrossDispatchTx), "ScaleAcrossDispatch");
  EXPECT_TRUE(table.is_valid(110));
  EXPECT_FALSE(table.is_valid(JobNewCmd));
  EXPECT_FALSE(table.is_valid(-1));
  // The bound given to the constructor is itself not a valid number.
  EXPECT_FALSE(table.is_valid(EndOfCommands));
  CvStream s(new BufferFileDesc);
  // A number with no command registered gives -1, and nothing is run.
  EXPECT_EQ(table.execute(JobNewCmd, s, nullptr, nullptr), -1);
}

TEST(AllCommandsTest, NumbersAndNamesMatch) {
  struct Case {
    int number;
    const char* name;
  } cases[] = {{0, "EOCMD"}, {3, "JobStartCmd"}, {103, "HierarchicalMessageCmd"}, {228, "ForwardStartdInfoTransaction"},
               {249, "GetEnergyCoEfficientsCmd"}, {250, "EndOfCommands"}, {251, "Unknown"}, {-1, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(command_name(c.number), c.name);
}

namespace {
class RouteProbe : public OutboundTransAction {
 public:
  RouteProbe(int s, int r, int n) : OutboundTransAction(n, SockStream) {
    sender = s;
    receiver = r;
  }
  void do_command() override {}
};
}  // namespace

TEST(RouteFlagTest, PacksSenderReceiverAndNumber) {
  // The sender fills the top four bits, the receiver the next four, the number the low 24. Schedd
  // is 2 and API is 8, so API to Schedd starts with 0x82. The number 0x1FFFFFF loses its 25th bit;
  // left in, it would turn the receiver's 2 into 3.
  struct Case {
    int sender, receiver, number;
    unsigned word;
  } cases[] = {{CV_XactSchedd, CV_XactResd, 20, 0x2C000014u},
               {CV_XactSchedd, CV_XactHistory, 0, 0x27000000u},
               {CV_XactSchedd, CV_XactBuf, HierarchicalJobBuffer, 0x2A0000E3u},
               {CV_XactAPI, CV_XactSchedd, 0x1FFFFFF, 0x82FFFFFFu}};
  for (const auto& c : cases) {
    RouteProbe t(c.sender, c.receiver, c.number);
    EXPECT_EQ(t.routeFlag(), c.word);
    EXPECT_EQ(make_route_flag(c.sender, c.receiver, c.number), c.word);
  }
}

namespace {
class Acker : public InboundTransAction {
 public:
  void do_command() override {}
};
// The using declaration makes stream public, so that the test can attach its own.
class AckReader : public OutboundTransAction {
 public:
  AckReader() : OutboundTransAction(1, SockStream) {}
  void do_command() override {}
  using OutboundTransAction::stream;
};
}  // namespace

TEST(AckTest, AnAcknowledgementIsOneIntInItsOwnRecord) {
  auto* buf = new BufferFileDesc;
  CvStream out(buf);
  Acker a;
  a.setStream(&out);
  ASSERT_TRUE(a.send_ack(-1));
  const std::string bytes = buf->bytes();
  // A four-byte header, its top bit set and the length 4 below it, precedes the four bytes of -1.
  // The explicit length 8 is needed because the text contains zero bytes.
  EXPECT_EQ(bytes, std::string("\x80\x00\x00\x04\xff\xff\xff\xff", 8));
  // Two acknowledgements back to back show that a read takes exactly one record; ack is cleared in
  // between, so that a stale -1 cannot pass.
  CvStream in(new BufferFileDesc(bytes + bytes));
  AckReader r;
  r.stream = &in;
  int ack = 0;
  ASSERT_TRUE(r.receive_ack(ack));
  EXPECT_EQ(ack, -1);
  ack = 0;
  ASSERT_TRUE(r.receive_ack(ack));
  EXPECT_EQ(ack, -1);
  EXPECT_FALSE(r.receive_ack(ack));  // nothing left
}

TEST(ValidateFailureTest, ResetsStatusToOne) {
  Acker a;
  // Starting from 0 shows that validateFailure() itself writes the 1.
  a.setStatus(0);
  EXPECT_EQ(a.validateFailure(), 1);
  EXPECT_EQ(a.getStatus(), 1);
}
