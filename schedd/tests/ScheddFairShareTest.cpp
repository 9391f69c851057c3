// Fair share between this daemon and the central manager: the interval the
// machine-record notice reads, the fair-share data notice and its answer,
// and the central manager's orders for the daemon's table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "FairShareOrderInboundTransaction.h"
#include "SendCvMachineOutboundTransaction.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "tests/ScheddTestPeer.h"
#include "sdo/CvType.h"
#include "util/testing/CaptureLog.h"

using schedd_test::Conn;
using schedd_test::int_answer;
using schedd_test::QueueRecordingDaemon;
using schedd_test::record;
using schedd_test::run;
using wire_bytes::encode_record;
using wire_bytes::ints;

namespace {

// Plays the central manager against the daemon's fair-share code, with prepared bytes as its
// answers or orders. Outgoing notices are run on such a connection and the bytes they wrote are
// compared; notices the daemon queues itself are caught in its negotiator list. The on/off switch
// and the interval are static in FairShare, so they outlive a test and are set before and reset
// after it. An answer to the data notice takes effect only when the notice is destroyed, which is
// why the tests hold and drop references with care.
class ScheddFairShareTest : public ::testing::Test {
 protected:
  // The daemon member is declared ahead of global, so it exists when global is read from it. Tests
  // start with fair share off, an interval of 60 and alice as the only record.
  ScheddFairShareTest() : global(d.globalScheddFairShareHashtable) {
    FairShare::setOn(false);
    FairShare::set_fair_share_interval(60);
    global->do_insert(new FairShareData("alice", 1.0, 100));
  }
  ~ScheddFairShareTest() override {
    // Queued notices go first, because the end of a data notice can itself change the switch and
    // the interval that are reset next.
    d.forget();
    FairShare::setOn(false);
    FairShare::set_fair_share_interval(0);
  }
  // The fair-share notices queued to the central manager, by their tables.
  std::vector<FairShareHashtable*> queuedTables() {
    std::vector<FairShareHashtable*> out;
    // Other kinds of notices may be queued too; the cast passes over them.
    for (OutboundTransAction* t : d.negotiator)
      if (auto* f = dynamic_cast<SendFairShareDataOutboundTransaction*>(t))
        out.push_back(f->waitToBeSentFairShareHashtable);
    return out;
  }
  // A table's name field and records, as they follow a command number.
  static std::string tableBytes(FairShareHashtable& t) {
    // The name goes first and the records after it, the order in which the restore order reads
    // them back. The name is copied to a local because routing takes a variable it could also
    // decode into.
    return encode_record([&](CvStream& s) {
      string name = t.getName();
      return FairShareHashtable::routeName(s, name, "test") && t.routeRecords(s);
    });
  }

  QueueRecordingDaemon d;
  // Borrowed from the daemon; the tests fill and clear it but do not delete it.
  FairShareHashtable* global;
  // Collects from construction on, so a test that looks for the lines of one step clears it just
  // before.
  CaptureLog log{D_ALWAYS | D_FAIRSHARE};
};

TEST_F(ScheddFairShareTest, CentralManagersIntervalDecidesWhetherTheMarkedTableFollows) {
  // Interval 0 switches off, a positive one switches on, and -1 leaves the switch as it was. The
  // table is queued only if fair share is on afterwards and the table is marked: off, marked and
  // 120 gives on and one notice.
  struct Case {
    const char* name;
    bool on_before;
    bool marked;
    int interval;
    bool on_after;
    size_t queued;
  } cases[] = {
      {"0 while on turns fair share off and sends nothing", true, true, 0, false, 0},
      {"-1 while on still sends the marked table", true, true, -1, true, 1},
      {"-1 while off sends nothing", false, true, -1, false, 0},
      {"an interval turns fair share on and sends the marked table", false, true, 120, true, 1},
      {"an unmarked table is not sent", true, false, 120, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous row queued, so the counts below start from zero.
    d.forget();
    FairShare::setOn(c.on_before);
    global->setWaitToBeSent(c.marked);
    CvMachine own("own.host");
    Conn conn(int_answer(c.interval));
    EXPECT_EQ(run(new SendCvMachineOutboundTransaction(&own), conn), 1);
    EXPECT_EQ(FairShare::isOn(), c.on_after);
    // Builds a list of c.queued copies of the pointer: {global} for 1, an empty list for 0. The
    // next check on the whole queue makes sure that no other notice was added.
    EXPECT_EQ(queuedTables(), std::vector<FairShareHashtable*>(c.queued, global));
    EXPECT_EQ(d.negotiator.size(), c.queued);
  }
}

TEST_F(ScheddFairShareTest, FairShareDataGoesOutAndTheReturnCodeIsRead) {
  // On the wire the command number comes first, then the table's name and records, all in one
  // record.
  std::string expected = record(ints({SendFairShareDataCmd}) + tableBytes(*global));
  auto* t = new SendFairShareDataOutboundTransaction(global);
  EXPECT_EQ(t->routeFlag(), 0x23000099u);
  EXPECT_EQ(t->reInit(4), OutboundTransAction::RETRY);
  // The test's own reference keeps the notice alive after it ran, so that return_code can still be
  // read.
  t->get_ref(nullptr);
  Conn conn(int_answer(60));
  EXPECT_EQ(t->executeCommand(&conn.stream), 1);
  EXPECT_EQ(conn.peer->out, expected);
  EXPECT_EQ(t->return_code, 60);
  t->rel_ref(nullptr);
}

TEST_F(ScheddFairShareTest, ReturnCodeTakesEffectWhenTheNoticeEnds) {
  // The expected log text contains the destructor's full signature, so renaming the class or
  // changing that signature alters the message.
  const char* dtor = "virtual SendFairShareDataOutboundTransaction::~SendFairShareDataOutboundTransaction()";
  // Only a positive answer clears the mark. With no answer or a negative one, switch, interval and
  // mark stay, and the table remains due to be sent. An answer of 0 turns fair share off but keeps
  // the interval of 60 and the mark.
  struct Case {
    const char* name;
    std::string answer;
    bool on_after;
    int interval_after;
    bool marked_after;
    std::string logged;
    const char* not_logged;
  } cases[] = {
      {"no answer", "", true, 60, true,
       "FAIRSHARE_WARNING: Failed to send data in globalScheddFairShareHashtable to the CM.\n",
       "successfully"},
      {"negative", int_answer(-3), true, 60, true, "Failed to send data in globalScheddFairShareHashtable",
       "successfully"},
      {"0: fair share off in the central manager", int_answer(0), false, 60, true,
       "FAIRSHARE_WARNING: Data in globalScheddFairShareHashtable hasn't been accepted by the CM because "
       "Fair "
       "Share Scheduling is turned off in the CM. Turn off Fair Share Scheduling on this Schedd.\n",
       "successfully"},
      {"the same interval only clears the mark", int_answer(60), true, 60, false,
       "FAIRSHARE: Data in globalScheddFairShareHashtable has been sent successfully to the CM.\n",
       "FAIRSHARE_WARNING"},
      {"a new interval is taken", int_answer(300), true, 300, false,
       std::string("FAIRSHARE_WARNING: ") + dtor +
           ": FAIR_SHARE_INTERVAL has been changed from 60 to 300 to be consistent with the CM.\n",
       "Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairShare::setOn(true);
    FairShare::set_fair_share_interval(60);
    global->setWaitToBeSent(true);
    auto* t = new SendFairShareDataOutboundTransaction(global);
    t->get_ref(nullptr);
    Conn conn(c.answer);
    t->executeCommand(&conn.stream);
    EXPECT_TRUE(FairShare::isOn()) << "nothing changes while the notice lives";
    EXPECT_TRUE(global->waitToBeSent());
    // Cleared right before the last reference goes, so the text checked below comes from the
    // destructor alone.
    log.clear();
    // Drops the last reference; the destructor now judges the return code.
    t->rel_ref(nullptr);
    EXPECT_EQ(FairShare::isOn(), c.on_after);
    EXPECT_EQ(FairShare::fair_share_interval(), c.interval_after);
    EXPECT_EQ(global->waitToBeSent(), c.marked_after);
    EXPECT_EQ(global->size(), 1) << "the daemon's table stays the daemon's";
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(c.not_logged), std::string::npos) << log.text();
  }
}

TEST_F(ScheddFairShareTest, AnotherTableIsTheNoticesAndLeavesTheMarkAlone) {
  // The counter is static and shared by all notices of this class, so the test compares with its
  // value beforehand and not with a fixed number.
  int before = SendFairShareDataOutboundTransaction::cur_total_transactions.load();
  global->setWaitToBeSent(true);
  // Allocated here and not deleted here: a table other than the daemon's own passes to the notice,
  // which destroys it at its end.
  auto* step_data = new FairShareHashtable("step data");
  step_data->do_insert(new FairShareData("bob", 2.0, 5));
  ASSERT_EQ(SendFairShareDataOutboundTransaction::queueToCentralManager(step_data), 1);
  ASSERT_EQ(queuedTables(), std::vector<FairShareHashtable*>{step_data});
  EXPECT_EQ(SendFairShareDataOutboundTransaction::cur_total_transactions.load(), before + 1);
  Conn conn(int_answer(60));
  EXPECT_EQ(d.negotiator[0]->executeCommand(&conn.stream), 1);
  // Opened only after the notice has run, so a lock message from the table's destructor must stem
  // from the forget() that follows.
  CaptureLog locks(D_LOCKING);
  d.forget();
  EXPECT_NE(locks.text().find("FAIRSHARE: step data Destructor: Attempting to lock"), std::string::npos)
      << "the notice destroyed its table";
  // The answer 60 would have cleared the mark for the daemon's own table; a notice that carried
  // another table must not touch it, or the daemon's data would no longer count as unsent.
  EXPECT_TRUE(global->waitToBeSent());
  EXPECT_EQ(SendFairShareDataOutboundTransaction::cur_total_transactions.load(), before);
}

TEST_F(ScheddFairShareTest, NoticeWithoutATableKeepsTheConnectionInStepAndJudgesNothing) {
  FairShare::setOn(true);
  // The answer 0 is chosen because it would turn fair share off if it were judged; the switch
  // staying on shows that it was read and ignored.
  Conn conn(int_answer(0));
  EXPECT_EQ(run(new SendFairShareDataOutboundTransaction(nullptr), conn), 1);
  // Just the command number goes out, without name or records.
  EXPECT_EQ(conn.peer->out, record(ints({SendFairShareDataCmd})));
  EXPECT_EQ(conn.peer->pos, conn.peer->in.size()) << "its answer is consumed";
  EXPECT_TRUE(FairShare::isOn());
  EXPECT_NE(log.text().find("waitToBeSentFairShareHashtable==NULL. No data to send.\n"), std::string::npos);
}

TEST_F(ScheddFairShareTest, CentralManagersOrdersClearOrRestoreTheTable) {
  FairShareHashtable saved("saved");
  saved.do_insert(new FairShareData("bob", 2.0, 200));
  saved.do_insert(new FairShareData("carol", 3.0, 300));
  std::string saved_bytes = tableBytes(saved);
  // Eight bytes short, the table begins properly and fails towards its end. The daemon's table
  // must still hold alice then, so a restore may not replace it before the whole table has been
  // read.
  std::string cut = saved_bytes.substr(0, saved_bytes.size() - 8);
  // The answer tells whether the order could be read, not whether it did anything: 77 gets 0 like
  // the orders that are carried out, and -1 is kept for input that ends too early.
  struct Case {
    const char* name;
    std::string request;
    int answer;
    std::vector<std::string> names_after;
  } cases[] = {
      {"0 clears", record(ints({FairShare::FAIR_SHARE_RESET})), 0, {}},
      {"1 restores from the stream",
       record(ints({FairShare::FAIR_SHARE_RESTORE}) + saved_bytes),
       0,
       {"bob", "carol"}},
      {"1 with a table cut short changes nothing",
       record(ints({FairShare::FAIR_SHARE_RESTORE}) + cut),
       -1,
       {"alice"}},
      {"2 is named and changes nothing", record(ints({FairShare::FAIR_SHARE_SAVE})), 0, {"alice"}},
      {"an unnamed order changes nothing", record(ints({77})), 0, {"alice"}},
      {"an empty record cannot be read", record(""), -1, {"alice"}},
      {"no record at all cannot be read", "", -1, {"alice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows clear or replace the table, so alice is put back as the only record before the
    // next order.
    global->clear("test");
    global->do_insert(new FairShareData("alice", 1.0, 100));
    Conn conn(c.request);
    FairShareOrderInboundTransaction t;
    t.setStream(&conn.stream);
    t.do_command();
    EXPECT_EQ(conn.peer->out, int_answer(c.answer));
    std::vector<std::string> names;
    // Probes the three names used in this test, in the order in which names_after lists them.
    for (const char* n : {"alice", "bob", "carol"})
      if (global->find(n)) names.push_back(n);
    EXPECT_EQ(names, c.names_after);
    // Checked after failed restores as well: an exit on unreadable input must not leave the table
    // locked.
    EXPECT_STREQ(global->getLock().state(), "Unlocked");
  }
  EXPECT_EQ(global->find("bob"), nullptr);
}

TEST_F(ScheddFairShareTest, OrderNamesAreLogged) {
  struct Case {
    // A number without a name is logged as UNKNOWN, and the order is still answered.
    int order;
    const char* name;
  } cases[] = {{FairShare::FAIR_SHARE_SAVE, "FAIR_SHARE_SAVE"}, {77, "UNKNOWN"}};
  for (const auto& c : cases) {
    log.clear();
    Conn conn(record(ints({c.order})));
    FairShareOrderInboundTransaction t;
    t.setStream(&conn.stream);
    t.do_command();
    EXPECT_NE(
        log.text().find(std::string("FAIRSHARE: virtual void FairShareOrderInboundTransaction::do_command(): "
                                    "Received order ") +
                        c.name + " from the CM.\n"),
        std::string::npos)
        << log.text();
  }
}

TEST_F(ScheddFairShareTest, OrdersFromAPeerThatIsNotTheCentralManagerAreRefused) {
  FairShareOrderInboundTransaction t;
  // No peer identity was set on the transaction, and the non-zero result means refused: a sender
  // that is not known does not get through by default.
  EXPECT_NE(t.commandFilter(), 0);
}

}  // namespace
