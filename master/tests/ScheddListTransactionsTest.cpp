// The active scheduling daemon list's transactions as their peers read and
// write them: the fetch (14) and what its answers do to the list, the
// answer to GetScheddListTx (15), the notice 169, and the fetch timer's
// back-off read from the timer after each of its actions.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ActiveScheddList.h"
#include "GetActiveScheddsOutboundTransaction.h"
#include "GetScheddListInboundTransaction.h"
#include "ScheddHostTimer.h"
#include "SendCMDaemonsRunsHereOutboundTransaction.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "net/Machine.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/Eventually.h"

namespace {

// Two ends of a socket pair as transaction streams: the master's and its
// peer's.
struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    master = std::make_unique<CvStream>(new FileDesc(sv[0]));
    peer = std::make_unique<CvStream>(new FileDesc(sv[1]));
  }
  // The peer stops writing: what it wrote so far is all the master reads.
  void peerDone() { shutdown(peer->fileDesc()->fd(), SHUT_WR); }
  std::unique_ptr<CvStream> master, peer;
};

// A resource manager's answer to 14, written ahead (the pair buffers it).
// Items: a name, "#" for the ending integer, "!" for an element the peer
// breaks off in (a string code without its text).
void write_answer(CvStream& s, const std::vector<std::string>& items) {
  s.encode();
  for (const std::string& it : items) {
    if (it == "!") {
      int code = CV_StringType;
      ASSERT_TRUE(s.route(code));
      continue;
    }
    Element* e = it == "#" ? Element::allocate_int(0) : Element::allocate_string(it.c_str());
    ASSERT_TRUE(s.route(e));
    e->deallocate();
  }
  ASSERT_TRUE(s.endofrecord(1));
}

SimpleVector<CvMachine*> machines(const std::vector<const char*>& names) {
  SimpleVector<CvMachine*> out;
  for (const char* n : names) out.insert(dynamic_cast<CvMachine*>(Machine::get_machine(n)));
  return out;
}

void release(SimpleVector<CvMachine*>& list) {
  for (int i = 0; i < list.size(); ++i) list[i]->rel_ref("test");
}

std::vector<std::string> names(ActiveScheddList& l) {
  std::vector<std::string> out;
  for (const string& n : l.names()) out.emplace_back(n.c_str());
  return out;
}

class ScheddListTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
    known = machines({"sa.fetch.test", "sc.fetch.test", "sd.fetch.test"});
  }
  void TearDown() override {
    release(known);
    Thread::loseControl();
  }
  SimpleVector<CvMachine*> known;
};

TEST_F(ScheddListTransactionsTest, AFetchIsAnEmptyRecordAndOnlyAnAnswerNamingKnownMachinesReplacesTheList) {
  struct Case {
    const char* what;
    std::vector<std::string> answer;
    bool peer_closes;  // nothing follows what the peer wrote
    std::vector<std::string> list_after;
    int status;
  } cases[] = {
      {"known names in their order",
       {"sd.fetch.test", "sa.fetch.test", "#"},
       false,
       {"sd.fetch.test", "sa.fetch.test"},
       1},
      {"unknown names are left out",
       {"nowhere.fetch.test", "SC.fetch.test", "#"},
       false,
       {"sc.fetch.test"},
       1},
      {"only unknown names keep the list", {"nowhere.fetch.test", "#"}, false, {"sa.fetch.test"}, 1},
      {"the ending integer alone keeps the list", {"#"}, false, {"sa.fetch.test"}, 1},
      {"an answer that breaks off keeps the list", {"sc.fetch.test", "!"}, true, {"sa.fetch.test"}, 0},
      {"no answer keeps the list", {}, true, {"sa.fetch.test"}, 0},
  };
  for (const Case& c : cases) {
    ActiveScheddList list([](OutboundTransAction*) { return 0; });
    SimpleVector<CvMachine*> before = machines({"sa.fetch.test"});
    list.setActiveSchedds(before);
    release(before);
    Pair p;
    if (!c.answer.empty()) write_answer(*p.peer, c.answer);
    if (c.peer_closes) p.peerDone();
    Ref<GetActiveScheddsOutboundTransaction> fetch(new GetActiveScheddsOutboundTransaction(list), "test");
    EXPECT_EQ(fetch->executeCommand(p.master.get()), c.status) << c.what;
    EXPECT_EQ(names(list), c.list_after) << c.what;
    EXPECT_EQ(fetch->reInit(1), OutboundTransAction::DEQUEUE) << c.what;
    // The request: the code, and nothing else in its record.
    p.peer->decode();
    int code = -1, extra = 0;
    EXPECT_TRUE(p.peer->route(code)) << c.what;
    EXPECT_EQ(code, GetActiveScheddsCmd) << c.what;
    EXPECT_FALSE(p.peer->route(extra)) << c.what;
  }
}

TEST_F(ScheddListTransactionsTest, TheListAnswerIsOneArrayOfTheRotatedPublicNames) {
  known[1]->set_schedd_public(0);
  ActiveScheddList list([](OutboundTransAction*) { return 0; });
  struct Case {
    const char* what;
    bool filled;
    std::vector<std::string> names;
  } cases[] = {
      {"empty list", false, {}},
      {"first answer", true, {"sa.fetch.test", "sd.fetch.test"}},
      {"second answer", true, {"sd.fetch.test", "sa.fetch.test"}},
  };
  for (const Case& c : cases) {
    if (c.filled && list.names().empty()) list.setActiveSchedds(known);
    Pair p;
    // The asker's request: the code's record is read by the command loop;
    // nothing else follows.
    p.peer->encode();
    ASSERT_TRUE(p.peer->endofrecord(1));
    p.master->decode();
    EXPECT_EQ(CommandDriver<GetScheddListInboundTransaction>::run(*p.master, nullptr, &list), 1) << c.what;
    p.peer->decode();
    int code = -1;
    ASSERT_TRUE(p.peer->route(code)) << c.what;
    EXPECT_EQ(code, CV_ArrayType) << c.what;
    auto* array = dynamic_cast<ArrayElement*>(Element::route_decode_new(*p.peer, code));
    ASSERT_NE(array, nullptr) << c.what;
    std::vector<std::string> got;
    for (int i = 0; i < array->count(); ++i) {
      EXPECT_EQ(array->at(i)->type(), CV_StringType) << c.what;
      string s;
      got.emplace_back(array->at(i)->to_string(s).c_str());
    }
    array->deallocate();
    EXPECT_EQ(got, c.names) << c.what;
    // The record ends there.
    int extra = 0;
    EXPECT_FALSE(p.peer->route(extra)) << c.what;
  }
  known[1]->set_schedd_public(1);
}

TEST_F(ScheddListTransactionsTest, TheDaemonsRunHereNoticeCarriesTwoIntsAndIsRetried) {
  Pair p;
  Ref<SendCMDaemonsRunsHereOutboundTransaction> notice(new SendCMDaemonsRunsHereOutboundTransaction(0, 0),
                                                       "test");
  ASSERT_TRUE(notice->executeCommand(p.master.get()));
  EXPECT_EQ(notice->reInit(1), OutboundTransAction::RETRY);
  p.peer->decode();
  std::vector<int> got(3, -1);
  for (int& v : got) ASSERT_TRUE(p.peer->route(v));
  EXPECT_EQ(got, (std::vector<int>{SendDaemonsRunsHereCmd, 0, 0}));
  int extra = 0;
  EXPECT_FALSE(p.peer->route(extra));
}

// The fetches a list hands to its queue, with the timer's interval each saw
// (the value the action before it left).
struct FetchRecorder {
  ActiveScheddList::Queue queue() {
    return [this](OutboundTransAction* t) {
      std::lock_guard<std::mutex> g(m);
      codes.push_back(t->command());
      intervals.push_back(list ? static_cast<int>(list->timer().interval) : -1);
      return 1;
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return codes.size();
  }
  std::mutex m;
  std::vector<int> codes, intervals;
  ActiveScheddList* list = nullptr;
};

TEST_F(ScheddListTransactionsTest, TheFetchTimerBacksOffFromFiveSecondsToTenMinutesAndAStartBeginsAgain) {
  FetchRecorder r;
  ActiveScheddList list(r.queue());
  r.list = &list;
  ScheddHostTimer& t = list.timer();
  EXPECT_EQ(t.lock_needed(), 1);
  // The timer's schedule from 5 s, read after each action (the timer itself
  // is not running: no period passes in this test).
  t.interval = 5000;
  std::vector<int> after;
  for (int i = 0; i < 10; ++i) {
    t.IntervalAction();
    after.push_back(t.interval);
  }
  EXPECT_EQ(after,
            (std::vector<int>{10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000, 600000, 600000}));
  EXPECT_EQ(r.codes, std::vector<int>(10, GetActiveScheddsCmd));
  // A start begins again at 5 s, a stop stops.
  list.start();
  EXPECT_EQ(t.interval, 5000);
  list.stop();
  EXPECT_EQ(t.interval, 0);
  // An action on a stopped timer sends a fetch and leaves it stopped.
  t.IntervalAction();
  EXPECT_EQ(t.interval, 0);
  EXPECT_EQ(r.count(), 11u);
}

TEST_F(ScheddListTransactionsTest, AWakeUpFetchesAtOnceWithoutAdvancingTheBackOff) {
  FetchRecorder r;
  ActiveScheddList list(r.queue());
  r.list = &list;
  ScheddHostTimer& t = list.timer();
  t.interval = 5000;
  list.wakeup();
  ASSERT_TRUE(eventually([&] { return r.count() == 1; }, 60000));
  t.wait_till_inactive();
  // The next expiry's action still starts from 5 s.
  t.IntervalAction();
  list.stop();
  t.wait_till_inactive();
  ASSERT_GE(r.count(), 2u);
  EXPECT_EQ(r.intervals[0], 5000);
  EXPECT_EQ(r.intervals[1], 5000);
}

TEST_F(ScheddListTransactionsTest, AWakeUpThatNeverRanBeforeAStopLeavesTheNextBackOffAlone) {
  FetchRecorder r;
  ActiveScheddList list(r.queue());
  r.list = &list;
  ScheddHostTimer& t = list.timer();
  // A stop right after a wake-up may cancel its run; whether it ran or not,
  // the expiry after the next start doubles the interval.
  int cancelled = 0;
  for (int i = 0; i < 200 && cancelled < 3; ++i) {
    size_t before = r.count();
    t.fetchNow();
    list.stop();
    t.wait_till_inactive();
    if (r.count() == before) ++cancelled;
    list.start();
    list.stop();
    t.wait_till_inactive();
    t.interval = 5000;
    t.IntervalAction();
    ASSERT_EQ(t.interval, 10000) << "attempt " << i << (r.count() == before + 1 ? ", its wake-up cancelled" : "");
    t.interval = 0;
  }
}

}  // namespace
