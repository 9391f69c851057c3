// The region manager relays the node energy coefficients: after its region
// notice to a resource manager that serves them (version 230 on) it
// downloads them once (249) and answers its execution daemons' 249 from that
// copy: 1 and the set, 0 when the energy functions are disabled, -1 (ask
// later) while it knows nothing, with "try later" in its log while a
// download is under way. A download that fails (a set that cannot be read,
// a flag of neither kind, no answer at all) leaves the daemons told -1
// without the "try later" (nothing is coming), and the download after the
// next reread brings the set. The resource manager is a peer in this
// process that speaks the version a case gives; an execution daemon is a
// client of this machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "job/CvCoEfficients.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/ProtocolVersion.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/regmgr/RegMgrFixture.h"
#include "util/Ref.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"

namespace {

const char kTryLater[] = "The regmgr is downloading coefficients, try later.";
const char kBadSet[] = "ENERGY: Error while receiving node coefficients from";
const char kAnswered[] = "send back hasEngData";

// How the resource manager answers a 249.
enum class Answer { kSet, kDisabled, kBadSet, kOtherFlag, kNothing };

// The cluster's coefficients as the resource manager sends them.
Ref<CvCoEfficients> cluster_set() {
  Ref<CvCoEfficients> set(new CvCoEfficients, "test");
  set->add(1200000, {1.5, 2.5, 3.5, 4.5, 5.5, 6.5});
  set->add(2400000, {0.25, 0.5, 0.75, 1.0, 1.25, 1.5});
  return set;
}

// Plays the resource manager: takes the region notice (189), the signs of
// life (208) and forwards (228), and answers a coefficients request (249)
// as answer() says, once the gate is open. Records the command numbers in
// the order they came.
class EnergyResourceManager : public TestPeer<EnergyResourceManager> {
 public:
  ~EnergyResourceManager() override {
    open();
    stop();
  }
  int start() {
    initialize(0, nullptr);
    for (int c : {RegMgrNotifyCmd, RegmgrInfoTransaction, ForwardStartdInfoTransaction})
      commandTable->initCmd(c, command_name(c), CommandDriver<Skip>::run);
    commandTable->initCmd(GetEnergyCoEfficientsCmd, "GetEnergyCoEfficients",
                          CommandDriver<Coefficients>::run);
    return openStreamListener(0);
  }
  void answer(Answer a) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = a;
  }
  // A request waits for the gate (at most a minute) before it is answered.
  void close() {
    std::lock_guard<std::mutex> g(lock_);
    gate_open_ = false;
  }
  void open() {
    std::lock_guard<std::mutex> g(lock_);
    gate_open_ = true;
    gate_.notify_all();
  }
  int count(int command) {
    int n = 0;
    for (int c : got_.items()) n += c == command;
    return n;
  }
  bool waitFor(int command, int n, int ms = 60000) {
    return got_.waitFor(
        [&](const std::vector<int>& got) {
          int k = 0;
          for (int c : got) k += c == command;
          return k >= n;
        },
        ms);
  }

 private:
  static void note(int command) {
    if (EnergyResourceManager* p = self()) p->got_.add(command);
  }
  class Skip : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      note(static_cast<int>(stream->routeFlag() & 0xffffff));
    }
  };
  class Coefficients : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      EnergyResourceManager* p = self();
      if (!status || !p) return;
      note(GetEnergyCoEfficientsCmd);
      Answer a;
      {
        std::unique_lock<std::mutex> g(p->lock_);
        p->gate_.wait_for(g, std::chrono::seconds(60), [p] { return p->gate_open_; });
        a = p->answer_;
      }
      if (a == Answer::kNothing) {
        // The connection ends with the request unanswered.
        status = 0;
        return;
      }
      stream->encode();
      int flag = a == Answer::kDisabled ? 0 : a == Answer::kOtherFlag ? 7 : 1;
      status = stream->route(flag);
      if (status && a == Answer::kSet) {
        Ref<CvCoEfficients> set = cluster_set();
        Element* e = set.get();
        status = stream->route(e);
      } else if (status && a == Answer::kBadSet) {
        // No element: a number where the set's type should be, then the end.
        int junk = 99999;
        status = stream->route(junk);
      }
      if (status) status = stream->endofrecord(1);
    }
  };
  std::mutex lock_;
  std::condition_variable gate_;
  bool gate_open_ = true;
  Answer answer_ = Answer::kSet;
  Recorder<int> got_;
};

class RegMgrEnergyRelay : public RegMgrProgram {
 protected:
  void SetUp() override {
    RegMgrProgram::SetUp();
    if (HasFatalFailure()) return;
    rm_port = rm.start();
    ASSERT_GT(rm_port, 0);
    write_config(rm_port);
  }
  void TearDown() override {
    // The daemon goes first, so the peer's connections end with it.
    rm.open();
    if (pid > 0) {
      kill(pid, SIGKILL);
      if (wait_child(pid, nullptr, 10000)) pid = -1;
    }
    rm.stop();
    RegMgrProgram::TearDown();
  }
  // The execution daemon of this machine asks for its coefficients: the
  // answer (-1000 when the conversation broke), the set when one came.
  int ask(Ref<CvCoEfficients>& set) {
    set = nullptr;
    ResMgrClient startd(port, here.c_str());
    if (!startd.ok() || !startd.tell(GetEnergyCoEfficientsCmd, [](CvStream&) { return true; })) return -1000;
    CvStream& s = startd.stream();
    s.decode();
    int answer = -1000;
    if (!s.route(answer)) return -1000;
    if (answer == 1) {
      Element* e = nullptr;
      if (!Element::route_decode(s, e) || !e) return -1000;
      if (auto* got = dynamic_cast<CvCoEfficients*>(e)) set = Ref<CvCoEfficients>(got, "test");
      release_element(e);
    }
    return s.skiprecord() ? answer : -1000;
  }
  int ask() {
    Ref<CvCoEfficients> ignored;
    return ask(ignored);
  }
  // Asks until the answer is want (at most a minute); with set, the set
  // that came with it.
  bool answered(int want, Ref<CvCoEfficients>* set = nullptr) {
    return eventually(
        [&] {
          Ref<CvCoEfficients> got;
          if (ask(got) != want) return false;
          if (set) *set = got;
          return true;
        },
        60000);
  }
  // One answer, and whether the daemon logged "try later" for it.
  int askNoting(bool& try_later) {
    int before = log_count(kTryLater), answered_before = log_count(kAnswered);
    int answer = ask();
    // The log line of the answer is written before the answer is sent.
    EXPECT_TRUE(eventually([&] { return log_count(kAnswered) > answered_before; }, 30000));
    try_later = log_count(kTryLater) > before;
    return answer;
  }

  EnergyResourceManager rm;
  int rm_port = 0;
};

struct RelayCase {
  const char* name;
  int version;    // the resource manager's protocol version
  Answer answer;  // how it answers the download
  bool gated;     // the download's answer waits until the daemon was asked
  int want;       // what the execution daemon is answered in the end
};

TEST_F(RegMgrEnergyRelay, ExecutionDaemonsAreAnsweredFromTheDownloadedCopy) {
  const RelayCase cases[] = {
      {"version 230 answering 1", CV_VERSION_ENERGY, Answer::kSet, false, 1},
      {"version 230 answering 0", CV_VERSION_ENERGY, Answer::kDisabled, false, 0},
      {"version 229", CV_VERSION_ENERGY - 1, Answer::kSet, false, -1},
      {"asked during the download", CV_VERSION_ENERGY, Answer::kSet, true, 1},
  };
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    rm.speakVersion(c.version);
    rm.answer(c.answer);
    if (c.gated) rm.close();
    int downloads = rm.count(GetEnergyCoEfficientsCmd);
    int notices = rm.count(RegMgrNotifyCmd);
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rm.waitFor(RegMgrNotifyCmd, notices + 1)) << "the region notice";
    if (c.version < CV_VERSION_ENERGY) {
      // The 249 would follow the region notice and the first sign of life
      // on the queue: two more signs of life and none came.
      int infos = rm.count(RegmgrInfoTransaction);
      ASSERT_TRUE(rm.waitFor(RegmgrInfoTransaction, infos + 2));
      EXPECT_EQ(rm.count(GetEnergyCoEfficientsCmd), downloads) << "no download from an older manager";
      bool try_later = true;
      EXPECT_EQ(askNoting(try_later), -1);
      EXPECT_FALSE(try_later) << "no download is under way";
    } else {
      ASSERT_TRUE(rm.waitFor(GetEnergyCoEfficientsCmd, downloads + 1)) << "the download";
      if (c.gated) {
        bool try_later = false;
        EXPECT_EQ(askNoting(try_later), -1);
        EXPECT_TRUE(try_later);
        rm.open();
      }
      Ref<CvCoEfficients> set;
      EXPECT_TRUE(answered(c.want, &set));
      if (c.want == 1) {
        ASSERT_TRUE(set);
        EXPECT_TRUE(set->matches(*cluster_set(), true));
      }
    }
    EXPECT_EQ(terminate(pid), 0);
    pid = -1;
    unlink(log().c_str());
  }
}

TEST_F(RegMgrEnergyRelay, AFailedDownloadLeavesNothingPendingAndTheNextOneBringsTheSet) {
  const struct {
    const char* name;
    Answer answer;
    const char* logged;  // what the daemon logs of the failure
  } cases[] = {
      {"a set that cannot be read", Answer::kBadSet, kBadSet},
      {"a flag of neither kind", Answer::kOtherFlag, "resmgr has energy data = 7"},
      {"no answer", Answer::kNothing, "resmgr has energy data = -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rm.answer(c.answer);
    int downloads = rm.count(GetEnergyCoEfficientsCmd);
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rm.waitFor(GetEnergyCoEfficientsCmd, downloads + 1));
    EXPECT_TRUE(log_has(c.logged));
    // Told to ask later, and not because a download is coming.
    EXPECT_TRUE(eventually(
        [&] {
          bool try_later = true;
          return askNoting(try_later) == -1 && !try_later;
        },
        60000));

    rm.answer(Answer::kSet);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_TRUE(rm.waitFor(GetEnergyCoEfficientsCmd, downloads + 2)) << "the reread's download";
    Ref<CvCoEfficients> set;
    EXPECT_TRUE(answered(1, &set));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->matches(*cluster_set(), true));
    EXPECT_EQ(terminate(pid), 0);
    pid = -1;
    unlink(log().c_str());
  }
}

}  // namespace
