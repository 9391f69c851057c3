/*
 * Exercises the path of a message through RASModule: print calls queue it, a writer thread appends
 * it to the log file, and a log that reaches its line limit is renamed with a number and offered
 * to a loading program run through an interpreter. Except in the case where the environment is not
 * ready, each log lives in a temporary directory. processTraceFlags has to succeed before a
 * message is accepted, and finalize brings queued messages to disk, so tests read the files after
 * it or poll for them. Other cases cover the enable flags, the lock traces, the signals the
 * loading program inherits and printing from several threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fwork/RASModule.h"
#include "fwork/tests/ChildSignals.h"
#include "util/testing/CaptureLog.h"

namespace {

// An upper bound, not a delay: eventually returns as soon as its condition holds.
constexpr int kWaitMs = 30000;

// Declared before the module in each test, so it is destroyed after it and the directory outlives
// the writer's use of the log. If mkdtemp fails, path_ stays empty and the destructor runs no rm.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/corva-ras-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (d) path_ = d;
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      int rc = system(cmd.c_str());
      (void)rc;
    }
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, which lets a test poll for a file that
// does not exist yet.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts newline characters, so a last line that is still being written does not count: "a\nb"
// gives 1.
int count_lines(const std::string& path) {
  std::string t = slurp(path);
  int n = 0;
  for (char c : t) n += c == '\n';
  return n;
}

// Tries f every 10 ms and once more after the last sleep. With ms = 5000 that is up to 500 rounds
// plus the final try; time spent inside f comes on top.
template <typename F>
bool eventually(F f, int ms = kWaitMs) {
  for (int i = 0; i < ms / 10; i++) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

const char* kNoLoader = "/nonexistent/cvrasmrg";

}  // namespace

// The log's directory does not exist, so processTraceFlags fails with -1, and from then on both
// print calls refuse with -1 as well.
TEST(RASModuleTest, NothingIsQueuedWhileTheEnvironmentIsNotReady) {
  RASModule ras("/nonexistent-dir/corva/SCHEDD.RAS", 10, 1000, kNoLoader, "python", "w");
  EXPECT_EQ(ras.processTraceFlags("JOBLIFE_CYCLE"), -1);
  // Capture starts after processTraceFlags, so the lock names searched for below come from the
  // print calls and the two queries.
  CaptureLog log(D_LOCKING);
  RASMsg m(RAS_INFO);
  m.setMsg("step rejected");
  EXPECT_EQ(ras.printBRISKMsg(&m), -1);
  EXPECT_EQ(ras.printMsg(&m), -1);
  EXPECT_FALSE(ras.isEnvEnabled());
  EXPECT_FALSE(ras.isEnabledJL());
  // The enable flag was left alone: no "Set Enable" lock was ever taken.
  EXPECT_EQ(log.text().find("Set Enable"), std::string::npos);
  EXPECT_NE(log.text().find("Check ENV"), std::string::npos);
}

// An empty trace setting leaves the environment ready but logging off. printBRISKMsg still queues
// its message and returns the length of the text, while printMsg on the same message is refused
// with -1.
TEST(RASModuleTest, BriskMessageGoesOutWhileLoggingIsOffAndLeavesItOff) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  RASModule ras(path.c_str(), 10, 1000, kNoLoader, "python", "w");
  ASSERT_EQ(ras.processTraceFlags(""), 0);
  ASSERT_TRUE(ras.isEnvEnabled());
  ASSERT_FALSE(ras.getEnable());
  RASMsg m(RAS_INFO);
  m.setEventId("CV002002");
  m.setMsg("Step %s has been vacated.\n", "h.1.0");
  std::string expected = m.toString().c_str();
  EXPECT_EQ(ras.printBRISKMsg(&m), static_cast<int>(expected.size()));
  EXPECT_FALSE(ras.getEnable());
  EXPECT_EQ(ras.printMsg(&m), -1);
  // Reading the file straight away is sound because finalize returns only after the queue has been
  // written.
  ras.finalize();
  EXPECT_EQ(slurp(path), expected);
}

TEST(RASModuleTest, PrintMsgRecordsTheCallerAndQueuesWhileEnabled) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  RASModule ras(path.c_str(), 10, 1000, kNoLoader, "python", "w");
  ASSERT_EQ(ras.processTraceFlags("DISPATCHING_CYCLE"), 0);
  ASSERT_TRUE(ras.getEnable());
  RASMsg m(RAS_INFO);
  m.setMsg("first");
  // The caller's signature and number are stored in the message before it is turned into text.
  // That is why toString is called after the print here: its length then includes them and matches
  // rc.
  int rc = ras.printMsg(&m, "void KmDaemon::f()", 77);
  EXPECT_STREQ(m.getFunction(), "void KmDaemon::f()");
  EXPECT_EQ(m.getLine(), 77);
  EXPECT_EQ(rc, m.toString().length());
  ras.setEnable(false);
  EXPECT_EQ(ras.printMsg(&m), -1);
  ras.finalize();
  EXPECT_EQ(slurp(path), m.toString().c_str());
  // Once finalized nothing more is taken.
  ras.setEnable(true);
  // The flag was switched on again just above, so these refusals come from finalize and not from
  // disabled logging.
  EXPECT_EQ(ras.printMsg(&m), -1);
  EXPECT_EQ(ras.printBRISKMsg(&m), -1);
}

// Any known flag turns logging on, but job life needs JOBLIFE_CYCLE among the words. The last row
// shows that case is ignored, that a comma separates words too, and that an unknown word neither
// fails the call nor cancels the known one.
TEST(RASModuleTest, JobLifeNeedsItsOwnTraceFlag) {
  struct Case {
    const char* setting;
    bool enabled;
    bool job_life;
  } cases[] = {
      {"", false, false},
      {"DISPATCHING_CYCLE", true, false},
      {"JOBLIFE_CYCLE", true, true},
      {"DISPATCHING_CYCLE JOBLIFE_CYCLE", true, true},
      {"joblife_cycle,bogus", true, true},
  };
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    RASModule ras(path.c_str(), 10, 1000, kNoLoader, "python", "w");
    ASSERT_EQ(ras.processTraceFlags(c.setting), 0);
    EXPECT_EQ(ras.getEnable(), c.enabled);
    EXPECT_EQ(ras.isEnabledJL(), c.job_life);
    // Switching logging off also makes isEnabledJL false, although the trace flag itself was not
    // changed.
    ras.setEnable(false);
    EXPECT_FALSE(ras.isEnabledJL());
  }
}

// The signatures, numbers and lock names are compared as literal text, so changing any of them in
// the module's trace output means changing them here too.
TEST(RASModuleTest, FlagLocksAreTracedWithTheirFixedTexts) {
  TempDir dir;
  RASModule ras(dir.file("SCHEDD.RAS").c_str(), 10, 1000, kNoLoader, "python", "w");
  CaptureLog log(D_LOCKING);
  ras.getEnable();
  EXPECT_EQ(
      log.text(),
      "LOCK: (bool RASModule::getEnable(), 304) Attempting to lock Get Enable for read.  Current state is "
      "Unlocked, 0 shared locks\n"
      "bool RASModule::getEnable(), 304 : Got Get Enable read lock.  state = Locked Shared, 1 shared locks\n"
      "LOCK: (bool RASModule::getEnable(), 306) Releasing lock on Get Enable.  state = Locked Shared, 1 "
      "shared locks\n");
  struct Case {
    // Lambdas without captures convert to plain function pointers, which lets the table hold one
    // call per row.
    void (*op)(RASModule&);
    const char* first;
    const char* last;
  } cases[] = {
      {[](RASModule& r) { r.isEnvEnabled(); },
       "LOCK: (bool RASModule::isEnvEnabled(), 284) Attempting to lock Check ENV for read.",
       "LOCK: (bool RASModule::isEnvEnabled(), 286) Releasing lock on Check ENV."},
      {[](RASModule& r) { r.isEnabledJL(); },
       "LOCK: (bool RASModule::isEnabledJL(), 346) Attempting to lock Check JL for read.",
       "LOCK: (bool RASModule::isEnabledJL(), 348) Releasing lock on Check JL."},
      {[](RASModule& r) { r.setEnable(true); },
       "LOCK: (void RASModule::setEnable(bool), 298) Attempting to lock Set Enable for write.",
       "LOCK: (void RASModule::setEnable(bool), 300) Releasing lock on Set Enable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    log.clear();
    c.op(ras);
    std::string text = log.text();
    // rfind with position 0 can match only at the start, so this asks whether the trace begins
    // with c.first. The log is cleared for each row, or the previous row's text would come first.
    EXPECT_EQ(text.rfind(c.first, 0), 0u) << text;
    EXPECT_NE(text.find(c.last), std::string::npos) << text;
  }
}

TEST(RASModuleTest, FullQueueWakesTheWriter) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  // The queue limit is 3 and the log limit 1000 lines, so the third message fills the queue while
  // rotation stays out of reach.
  RASModule ras(path.c_str(), 3, 1000, kNoLoader, "python", "w");
  ASSERT_EQ(ras.processTraceFlags("JOBLIFE_CYCLE"), 0);
  RASMsg m;
  for (int i = 0; i < 3; i++) {
    m.setMsg("message %d", i);
    ras.printMsg(&m);
  }
  // The writer's idle flush comes 10 s after it began to wait at the
  // earliest: lines within half of that can only come from the queue limit.
  EXPECT_TRUE(eventually([&] { return count_lines(path) == 3; }, 5000));
  ras.finalize();
}

TEST(RASModuleTest, FullLogIsRotatedAndKeptWithoutALoadingProgram) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  // With 3 lines per log, messages 0 to 2 end up in ".1", 3 to 5 in ".2", and 6 stays in the
  // current file. Numbers grow with time, so ".1" is the oldest.
  RASModule ras(path.c_str(), 10, 3, kNoLoader, "python", "w");
  ASSERT_EQ(ras.processTraceFlags("JOBLIFE_CYCLE"), 0);
  RASMsg m;
  for (int i = 0; i < 7; i++) {
    m.setMsg("message %d", i);
    ras.printMsg(&m);
  }
  ras.finalize();
  EXPECT_EQ(count_lines(path + ".1"), 3);
  EXPECT_EQ(count_lines(path + ".2"), 3);
  EXPECT_EQ(count_lines(path), 1);
  EXPECT_NE(slurp(path + ".1").find("|message 0|"), std::string::npos);
  EXPECT_NE(slurp(path).find("|message 6|"), std::string::npos);
}

TEST(RASModuleTest, RotatedLogIsHandedToTheLoadingProgramThroughTheInterpreter) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  std::string loader = dir.file("loader");
  {
    std::ofstream out(loader);
    // Run as [interpreter, loader, rotated log]: $1 is the rotated log.
    out << "cp \"$1\" \"$1.loaded\"\n";
  }
  // The log limit of 2 makes the two messages below fill one log exactly. The loader needs no
  // execute permission, because /bin/sh reads it as its argument.
  RASModule ras(path.c_str(), 10, 2, loader.c_str(), "/bin/sh", "w");
  ASSERT_EQ(ras.processTraceFlags("JOBLIFE_CYCLE"), 0);
  RASMsg m;
  m.setMsg("a");
  ras.printMsg(&m);
  ras.printMsg(&m);
  // Two messages are far below the queue limit of 10, so flush makes the writer act without
  // waiting for its idle time.
  ras.flush();
  EXPECT_TRUE(eventually([&] { return count_lines(path + ".1.loaded") == 2; }));
  ras.finalize();
}

// The daemons run as root: an interpreter named without a path is never
// looked up in PATH, where any program of that name could sit.
TEST(RASModuleTest, AnInterpreterWithoutAnAbsolutePathIsNeverSearchedInPath) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  std::string loader = dir.file("loader");
  std::string planted = dir.file("python");
  {
    std::ofstream out(loader);
    out << "exit 0\n";
  }
  {
    // Run as [python, loader, rotated log], this script would see the loader as $1 and the log as
    // $2, and would leave a ".planted" file beside the log as evidence.
    std::ofstream out(planted);
    out << "#!/bin/sh\ntouch \"$2.planted\"\n";
  }
  // Without execute permission a PATH search would pass over the script, and the test would
  // succeed without proving anything.
  ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
  // Copied into a string because setenv may invalidate the pointer from getenv. Afterwards old
  // serves only to tell an unset PATH from an empty one.
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (dir.file("") + ":" + saved).c_str(), 1);
  CaptureLog log(D_ALWAYS);
  {
    RASModule ras(path.c_str(), 10, 1, loader.c_str(), "python", "w");
    ASSERT_EQ(ras.processTraceFlags("JOBLIFE_CYCLE"), 0);
    RASMsg m;
    m.setMsg("a");
    ras.printMsg(&m);
    ras.flush();
    // Waiting for the refusal in the log makes sure the writer has reached the point of starting
    // the loader, so the missing file checked below means something.
    EXPECT_TRUE(eventually([&] { return log.text().find("is not an absolute path") != std::string::npos; }))
        << log.text();
    ras.finalize();
  }
  if (old)
    setenv("PATH", saved.c_str(), 1);
  else
    unsetenv("PATH");
  EXPECT_EQ(access((path + ".1.planted").c_str(), F_OK), -1);
  // The rotated log is kept with its one message when the loader could not be started.
  EXPECT_EQ(count_lines(path + ".1"), 1);
}

// Ignored signals and the blocked mask both survive exec, so the loading program would inherit the
// daemon's settings unless they are reset before it starts.
TEST(RASModuleTest, LoadingProgramStartsWithDefaultSignals) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  std::string loader = dir.file("loader");
  {
    std::ofstream out(loader);
    out << kRecordSignals << " > \"$1.signals\"\n";
  }
  std::string recorded;
  {
    // Set before the module starts its writer, which inherits this thread's mask.
    DaemonSignals daemon;
    RASModule ras(path.c_str(), 10, 1, loader.c_str(), "/bin/sh", "w");
    ASSERT_EQ(ras.processTraceFlags("JOBLIFE_CYCLE"), 0);
    RASMsg m;
    m.setMsg("a");
    ras.printMsg(&m);
    ras.flush();
    EXPECT_TRUE(eventually([&] {
      // The shell creates the file before its command writes to it, so the wait is for the
      // "SigIgn:" text and not for the file. Each try reads it afresh, and the last reading is
      // what the checks use.
      recorded = slurp(path + ".1.signals");
      return recorded.find("SigIgn:") != std::string::npos;
    }));
    ras.finalize();
  }
  EXPECT_EQ(recorded_signal(recorded, "SigIgn", SIGPIPE), 0) << recorded;
  EXPECT_EQ(recorded_signal(recorded, "SigBlk", SIGUSR2), 0) << recorded;
}

// A log left by an earlier run becomes ".1" and the new one starts empty, even with an empty trace
// setting.
TEST(RASModuleTest, AnEarlierLogIsMovedAsideNotTruncated) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  {
    std::ofstream out(path);
    out << "earlier run\n";
  }
  RASModule ras(path.c_str(), 10, 1000, kNoLoader, "python", "w");
  ASSERT_EQ(ras.processTraceFlags(""), 0);
  ras.finalize();
  EXPECT_EQ(slurp(path + ".1"), "earlier run\n");
  EXPECT_EQ(slurp(path), "");
}

TEST(RASModuleTest, DefaultModuleIsClearedWhenItGoes) {
  // The default module is global to the process, so this also relies on earlier tests having left
  // none behind.
  EXPECT_EQ(RASModule::getDefRASModule(), nullptr);
  {
    TempDir dir;
    RASModule ras(dir.file("SCHEDD.RAS").c_str(), 10, 1000, kNoLoader, "python", "w");
    // Nothing resets the pointer by hand: leaving the block destroys ras, and that alone must
    // clear it.
    RASModule::setDefRASModule(&ras);
    EXPECT_EQ(RASModule::getDefRASModule(), &ras);
  }
  EXPECT_EQ(RASModule::getDefRASModule(), nullptr);
}

TEST(RASModuleConcurrency, EveryMessageOfManyThreadsReachesTheLogs) {
  TempDir dir;
  std::string path = dir.file("SCHEDD.RAS");
  // 4 threads of 100 messages make 400, which at 50 per log fill exactly 8 logs.
  constexpr int kThreads = 4, kEach = 100, kPerLog = 50;
  RASModule ras(path.c_str(), 10, kPerLog, kNoLoader, "python", "w");
  ASSERT_EQ(ras.processTraceFlags("JOBLIFE_CYCLE"), 0);
  std::vector<std::thread> threads;
  std::atomic<int> queued{0};
  for (int t = 0; t < kThreads; t++) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        RASMsg m;
        m.setMsg("t%d m%d", t, i);
        // One message in ten takes the other print call, so both ways into the queue compete with
        // each other.
        if (i % 10 == 0) {
          if (ras.printBRISKMsg(&m) > 0) queued++;
        } else if (ras.printMsg(&m) > 0) {
          queued++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Comes after the joins, since a message printed after finalize would be refused and missing
  // from the count.
  ras.finalize();
  EXPECT_EQ(queued.load(), kThreads * kEach);
  // Each text, such as "t2 m17", is unique, and the part of the line before the first '|' is cut
  // off. A lost or garbled line therefore shows up as a set size other than 400.
  std::set<std::string> seen;
  // n runs from 0 to 8: 0 is the current file and 1 to 8 are the rotated ones.
  for (int n = 0; n <= kThreads * kEach / kPerLog; n++) {
    std::string file = n == 0 ? path : path + "." + std::to_string(n);
    std::istringstream in(slurp(file));
    std::string line;
    while (std::getline(in, line)) seen.insert(line.substr(line.find('|')));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}
