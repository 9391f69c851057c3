#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "thread/Event.h"
#include "thread/FileDesc.h"
#include "thread/Process.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"

namespace {

constexpr int kWaitMs = 30000;

// One manager for the whole program: the signal thread may still look at it
// after a test has ended.
ProcessMgr* manager() {
  static ProcessMgr* m = new ProcessMgr;
  ProcessQueuedInterrupt::process_manager = m;
  return m;
}

// Reads until end of file, giving up after kWaitMs.
std::string read_all(FileDesc* fd) {
  std::string out;
  char buf[256];
  for (;;) {
    struct pollfd p = {fd->fd(), POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) {
      ADD_FAILURE() << "no end of file within the bound";
      return out;
    }
    ssize_t n = fd->read(buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Starts args[0] with the given slots and waits for the exit event.
// REQUIRES: manager() has been called by the test's own thread.
struct RunResult {
  int pid = 0;
  int status = 0;
  bool posted = false;
};

RunResult run(Process& p, std::vector<const char*> args, std::vector<FileDesc*> slots = {}) {
  Event ev;
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  RunResult r;
  r.pid = p.spawnv(&ev, static_cast<int>(slots.size()), slots.data(), args[0], argv.data());
  if (r.pid > 0) r.posted = ev.wait(kWaitMs, &r.status) == 1;
  return r;
}

class TracingProcess : public Process {
 public:
  void initialize() override {
    const char text[] = "init\n";
    ssize_t w = write(1, text, sizeof text - 1);
    (void)w;
  }
  void exec_failure() override {
    const char text[] = "exec failed\n";
    ssize_t w = write(2, text, sizeof text - 1);
    (void)w;
  }
  void terminated() override { saw_end = true; }
  std::atomic<bool> saw_end{false};
};

}  // namespace

TEST(ProcessTest, ExitEventCarriesTheRawWaitStatus) {
  manager();
  struct Case {
    const char* program;
    int exit_code;
  } cases[] = {{"/bin/true", 0}, {"/bin/false", 1}, {"/nonexistent/corva-no-such-program", 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Process p;
    RunResult r = run(p, {c.program});
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(r.posted);
    EXPECT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code);
    EXPECT_EQ(p.getPid(), r.pid);
    EXPECT_TRUE(p.hasExited());
    EXPECT_EQ(p.exitStatus(), r.status);
  }
}

TEST(ProcessTest, ChildStdoutIsReadBackThroughAPipe) {
  manager();
  FileDesc* out[2];
  ASSERT_EQ(FileDesc::pipe(out), 0);
  Process p;
  Event ev;
  char* argv[] = {const_cast<char*>("echo"), const_cast<char*>("hello world"), nullptr};
  FileDesc* slots[3] = {nullptr, out[1], nullptr};
  int pid = p.spawnv(&ev, 3, slots, "/bin/echo", argv);
  // The argument vector is the caller's to reuse at once: the request keeps a copy.
  argv[1] = const_cast<char*>("changed");
  ASSERT_GT(pid, 0);
  delete out[1];  // our copy of the write end, or no end of file
  EXPECT_EQ(read_all(out[0]), "hello world\n");
  int status = -1;
  ASSERT_EQ(ev.wait(kWaitMs, &status), 1);
  EXPECT_EQ(status, 0);
  delete out[0];
}

TEST(ProcessTest, ChildRunsInitializeBeforeExecAndExecFailureAfterAFailedExec) {
  manager();
  FileDesc* out[2];
  FileDesc* err[2];
  ASSERT_EQ(FileDesc::pipe(out), 0);
  ASSERT_EQ(FileDesc::pipe(err), 0);
  TracingProcess ok;
  RunResult r = run(ok, {"/bin/echo", "program"}, {nullptr, out[1], err[1]});
  ASSERT_TRUE(r.posted);
  TracingProcess bad;
  RunResult f = run(bad, {"/nonexistent/corva-no-such-program"}, {nullptr, out[1], err[1]});
  ASSERT_TRUE(f.posted);
  delete out[1];
  delete err[1];
  EXPECT_EQ(read_all(out[0]), "init\nprogram\ninit\n");
  EXPECT_EQ(read_all(err[0]), "exec failed\n");
  EXPECT_EQ(WEXITSTATUS(f.status), 127);
  EXPECT_TRUE(ok.saw_end.load());
  EXPECT_TRUE(bad.saw_end.load());
  delete out[0];
  delete err[0];
}

TEST(ProcessTest, DescriptorsOutsideTheArrayAndNullSlotsAreClosed) {
  manager();
  FileDesc* out[2];
  ASSERT_EQ(FileDesc::pipe(out), 0);
  // An inheritable descriptor the child must not get.
  int leak = fcntl(out[1]->fd(), F_DUPFD, 20);
  ASSERT_GE(leak, 20);
  std::string script = "for n in 0 2 " + std::to_string(leak) +
                       "; do if [ -e /proc/self/fd/$n ]; then echo $n open; else echo $n closed; fi; done";
  Process p;
  RunResult r = run(p, {"/bin/sh", "-c", script.c_str()}, {nullptr, out[1], nullptr});
  close(leak);
  delete out[1];
  ASSERT_TRUE(r.posted);
  EXPECT_EQ(read_all(out[0]), "0 closed\n2 closed\n" + std::to_string(leak) + " closed\n");
  delete out[0];
}

TEST(ProcessTest, SlotsWhoseSourcesAreOtherSlotsAreNotMixedUp) {
  manager();
  // Slot a gets the descriptor numbered b and slot b the one numbered a: a
  // set-up that copied slot by slot would send both texts into one pipe.
  FileDesc* p1[2];
  FileDesc* p2[2];
  ASSERT_EQ(FileDesc::pipe(p1), 0);
  ASSERT_EQ(FileDesc::pipe(p2), 0);
  int a = p1[1]->fd(), b = p2[1]->fd();
  std::vector<FileDesc*> slots(static_cast<size_t>(std::max(a, b)) + 1, nullptr);
  slots[a] = p2[1];
  slots[b] = p1[1];
  std::string script =
      "echo A > /proc/self/fd/" + std::to_string(a) + "; echo B > /proc/self/fd/" + std::to_string(b);
  Process p;
  RunResult r = run(p, {"/bin/sh", "-c", script.c_str()}, slots);
  ASSERT_TRUE(r.posted);
  EXPECT_EQ(r.status, 0);
  delete p1[1];
  delete p2[1];
  EXPECT_EQ(read_all(p1[0]), "B\n");
  EXPECT_EQ(read_all(p2[0]), "A\n");
  delete p1[0];
  delete p2[0];
}

TEST(ProcessTest, SpawnveGivesTheProgramExactlyTheEnvironment) {
  FileDesc* out[2];
  ASSERT_EQ(FileDesc::pipe(out), 0);
  char* envp[] = {const_cast<char*>("CORVA_TEST=a b;c"), nullptr};
  char* argv[] = {const_cast<char*>("env"), nullptr};
  FileDesc* slots[2] = {nullptr, out[1]};
  manager();
  Process p;
  Event ev;
  ASSERT_GT(p.spawnve(&ev, 2, slots, "/usr/bin/env", argv, envp), 0);
  delete out[1];
  EXPECT_EQ(read_all(out[0]), "CORVA_TEST=a b;c\n");
  int status = -1;
  ASSERT_EQ(ev.wait(kWaitMs, &status), 1);
  EXPECT_EQ(status, 0);
  delete out[0];
}

namespace {
// A child that needs nothing but its exec: started without a copy of the
// parent.
class ExecOnlyProcess : public TracingProcess {
 public:
  bool execOnly() const override { return true; }
};
}  // namespace

// Both ways of starting a program hand it the same things: the slots and
// nothing else, the exit status, the parent's ignored signals but SIGPIPE
// and SIGCHLD, an empty mask; and a program that cannot be run ends with 127
// after the child's own hooks either way.
TEST(ProcessTest, AnExecOnlyChildStartsAsAForkedOneWould) {
  manager();
  // Ignored in the parent while the children start: SIGHUP stays ignored
  // in the program, SIGPIPE does not.
  struct sigaction ign {}, old_hup {}, old_pipe {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &ign, &old_hup), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &ign, &old_pipe), 0);
  const std::string probe =
      "for n in 0 3 4 5 6 7 8 9 20 21 22; do [ -e /proc/self/fd/$n ] && echo $n open; done; "
      "exec grep -E '^Sig(Blk|Ign)' /proc/self/status";
  struct Outcome {
    std::string out, err;
    int status = -1;
    int missing_status = -1;
  };
  auto start = [&](TracingProcess& p, TracingProcess& missing) {
    Outcome o;
    FileDesc* out[2];
    FileDesc* err[2];
    EXPECT_EQ(FileDesc::pipe(out), 0);
    EXPECT_EQ(FileDesc::pipe(err), 0);
    RunResult r = run(p, {"/bin/sh", "-c", probe.c_str()}, {nullptr, out[1], err[1]});
    RunResult m = run(missing, {"/nonexistent/corva-no-such-program"}, {nullptr, out[1], err[1]});
    delete out[1];
    delete err[1];
    o.out = read_all(out[0]);
    o.err = read_all(err[0]);
    delete out[0];
    delete err[0];
    EXPECT_TRUE(r.posted && m.posted);
    o.status = r.status;
    o.missing_status = m.status;
    return o;
  };
  TracingProcess forked, forked_missing;
  Outcome a = start(forked, forked_missing);
  ExecOnlyProcess direct, direct_missing;
  Outcome b = start(direct, direct_missing);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  // The forked child writes "init" first; the exec-only one runs no hook
  // when its program starts.
  ASSERT_EQ(a.out.rfind("init\n", 0), 0u);
  // The C library's own signals (32 up to SIGRTMIN) are left ignored by its
  // posix_spawn; a child started from there sets them back (below).
  std::string::size_type at = b.out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << b.out;
  unsigned long long library = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) library |= 1ull << (sig - 1);
  unsigned long long ign_b = std::stoull(b.out.substr(at + 8, 16), nullptr, 16);
  char masked[17];
  snprintf(masked, sizeof masked, "%016llx", ign_b & ~library);
  b.out.replace(at + 8, 16, masked);
  EXPECT_EQ(a.out.substr(5), b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(WEXITSTATUS(a.missing_status), 127);
  EXPECT_EQ(WEXITSTATUS(b.missing_status), 127);
  EXPECT_NE(b.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << b.out;
  // SIGHUP is bit 0, SIGPIPE bit 12 of the ignored set.
  std::string::size_type ig = b.out.find("SigIgn:\t");
  ASSERT_NE(ig, std::string::npos) << b.out;
  unsigned long long ignored = std::stoull(b.out.substr(ig + 8, 16), nullptr, 16);
  EXPECT_TRUE(ignored & (1ull << (SIGHUP - 1))) << b.out;
  EXPECT_FALSE(ignored & (1ull << (SIGPIPE - 1))) << b.out;
  EXPECT_EQ(b.out.find(" open"), std::string::npos) << b.out;
  EXPECT_EQ(a.err, "exec failed\n") << "the fallback ran the child's hook after the failed exec";

  // A process that was started with the library's signals ignored starts
  // its own children with them at their default.
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } ignored_act{}, saved_act{};
  ignored_act.handler = reinterpret_cast<void*>(SIG_IGN);
  ASSERT_EQ(syscall(SYS_rt_sigaction, 32, &ignored_act, &saved_act, sizeof ignored_act.mask), 0);
  TracingProcess again, again_missing;
  Outcome c = start(again, again_missing);
  syscall(SYS_rt_sigaction, 32, &saved_act, nullptr, sizeof saved_act.mask);
  std::string::size_type ci = c.out.find("SigIgn:\t");
  ASSERT_NE(ci, std::string::npos) << c.out;
  EXPECT_FALSE(std::stoull(c.out.substr(ci + 8, 16), nullptr, 16) & (1ull << 31)) << c.out;
  EXPECT_NE(b.out.find("init\n"), std::string::npos) << "the fallback ran initialize() for the missing program";
}

TEST(ProcessTest, KilledChildReportsItsSignal) {
  manager();
  Process p;
  RunResult r = run(p, {"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(r.posted);
  EXPECT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), 9);
}

namespace {
// A child that takes a while before its exec (an identity switch, say).
class SlowStartProcess : public Process {
 public:
  void initialize() override { usleep(300 * 1000); }
};

std::atomic<int> g_parent_usr1{0};
void count_usr1(int) { g_parent_usr1++; }
}  // namespace

// A signal sent to a child that has not reached its exec yet (a daemon
// stopped as it starts) takes its default action in the child: it neither
// runs the parent's handler there, where it would be lost and the program
// would run on, nor reaches the parent through that handler.
TEST(ProcessTest, ASignalBeforeTheExecEndsTheChildAndNotTheParent) {
  manager();
  ASSERT_EQ(Thread::register_signal_handler(SIGUSR1, count_usr1), 0);
  SlowStartProcess p;
  Event ev;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("20"), nullptr};
  int pid = p.spawnv(&ev, 0, nullptr, "/bin/sleep", argv);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  int status = -1;
  ASSERT_EQ(ev.wait(kWaitMs, &status), 1);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGUSR1);
  EXPECT_EQ(g_parent_usr1.load(), 0);
}

TEST(ProcessTest, SpawnWithoutAManagerFails) {
  ProcessMgr* saved = ProcessQueuedInterrupt::process_manager;
  ProcessQueuedInterrupt::process_manager = nullptr;
  Process p;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  errno = 0;
  EXPECT_LT(p.spawnv(nullptr, 0, nullptr, "/bin/true", argv), 0);
  EXPECT_EQ(errno, EINVAL);
  ProcessQueuedInterrupt::process_manager = saved;
}

TEST(ProcessTest, DeletingAProcessWhoseChildRunsStillReapsTheChild) {
  manager();
  FileDesc* in[2];
  ASSERT_EQ(FileDesc::pipe(in), 0);
  auto* p = new Process;
  // The child runs until we close its standard input. It needs a standard
  // output too: cat without one gives up at once.
  FileDesc* out = FileDesc::open("/dev/null", O_WRONLY);
  ASSERT_NE(out, nullptr);
  char* argv[] = {const_cast<char*>("cat"), nullptr};
  FileDesc* slots[2] = {in[0], out};
  int pid = p->spawnv(nullptr, 2, slots, "/bin/cat", argv);
  delete out;
  ASSERT_GT(pid, 0);
  delete p;
  delete in[0];
  delete in[1];
  bool gone = false;
  for (int i = 0; i < kWaitMs / 10 && !gone; i++) {
    gone = kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the child was left a zombie";
}

namespace {

// What a DetachingProcess tells the test; it outlives the process.
struct EndWatch {
  std::atomic<bool> entered{false};  // terminated() has begun
  std::atomic<bool> release{false};  // terminated() may return
  std::atomic<bool> left{false};     // terminated() has returned
  std::atomic<bool> left_when_detached{false};
  std::atomic<bool> deleted{false};
};

// A subclass whose terminated() uses its own part, so it detaches before that
// part goes. terminated() holds the delivery until the test releases it.
class DetachingProcess : public Process {
 public:
  explicit DetachingProcess(EndWatch& w) : watch(w) {}
  ~DetachingProcess() override {
    detach();
    watch.left_when_detached = watch.left.load();
  }
  void terminated() override {
    watch.entered = true;
    for (int i = 0; i < kWaitMs && !watch.release.load(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++ends;
    watch.left = true;
  }
  EndWatch& watch;
  int ends = 0;
};

bool eventually(const std::atomic<bool>& flag) {
  for (int i = 0; i < kWaitMs / 10 && !flag.load(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag.load();
}

}  // namespace

TEST(ProcessTest, DeletingDuringTheDeliveryOfTheEndWaitsForIt) {
  manager();
  EndWatch w;
  auto* p = new DetachingProcess(w);
  char* argv[] = {const_cast<char*>("true"), nullptr};
  ASSERT_GT(p->spawnv(nullptr, 0, nullptr, "/bin/true", argv), 0);
  ASSERT_TRUE(eventually(w.entered));
  std::thread deleter([&] {
    delete p;
    w.deleted = true;
  });
  // Give the deleter time to reach detach() while the delivery still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(w.deleted.load());
  w.release = true;
  deleter.join();
  EXPECT_TRUE(w.left_when_detached.load()) << "detach returned while terminated() still ran";
}

TEST(ProcessTest, DetachedProcessIsNotToldOfItsEnd) {
  manager();
  FileDesc* in[2];
  ASSERT_EQ(FileDesc::pipe(in), 0);
  EndWatch w;
  w.release = true;
  DetachingProcess p(w);
  Event ev;
  // cat without a standard output would end before the detach.
  FileDesc* out = FileDesc::open("/dev/null", O_WRONLY);
  ASSERT_NE(out, nullptr);
  char* argv[] = {const_cast<char*>("cat"), nullptr};
  FileDesc* slots[2] = {in[0], out};
  int pid = p.spawnv(&ev, 2, slots, "/bin/cat", argv);
  delete out;
  ASSERT_GT(pid, 0);
  p.detach();
  p.detach();
  delete in[0];
  delete in[1];  // cat reads its end of file and exits
  bool gone = false;
  for (int i = 0; i < kWaitMs / 10 && !gone; i++) {
    gone = kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the detached child was left a zombie";
  EXPECT_FALSE(w.entered.load());
  EXPECT_FALSE(p.hasExited());
  EXPECT_FALSE(ev.is_posted());
}

TEST(ProcessMgrTest, SecondInitRegistersNoSecondHandler) {
  ProcessMgr m;
  m.init();
  EXPECT_EQ(m.did_init, 1);
  static std::atomic<int> spied{0};
  ASSERT_EQ(Thread::register_signal_handler(SIGCHLD, [](int) { spied++; }), 0);
  m.init();
  m.lock();
  raise(SIGCHLD);
  for (int i = 0; i < kWaitMs / 10 && spied.load() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(spied.load(), 0) << "a later init put its own handler back";
  EXPECT_EQ(m.did_init, 1);
  Thread::register_signal_handler(SIGCHLD, Process::handle);
}

TEST(ProcessMgrTest, InitialCodeComesFromTheInstalledManager) {
  struct Seven : ProcessMgr {
    int initial_code() override { return 7; }
  };
  ProcessMgr* saved = ProcessQueuedInterrupt::process_manager;
  static Seven seven;
  ProcessQueuedInterrupt::process_manager = &seven;
  EXPECT_EQ(ProcessQueuedInterrupt::initial_code(), 7);
  ProcessQueuedInterrupt::process_manager = nullptr;
  EXPECT_EQ(ProcessQueuedInterrupt::initial_code(), 0);
  ProcessQueuedInterrupt::process_manager = saved;
}

TEST(ProcessConcurrency, ManyThreadsSpawningEachGetTheirOwnExit) {
  manager();
  constexpr int kThreads = 4, kEach = 5;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        Process p;
        std::string code = std::to_string((t * kEach + i) % 7);
        RunResult r = run(p, {"/bin/sh", "-c", ("exit " + code).c_str()});
        if (r.posted && WIFEXITED(r.status) && WEXITSTATUS(r.status) == std::stoi(code)) right++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(right.load(), kThreads * kEach);
}

TEST(ProcessConcurrency, DeletingProcessesAsTheirChildrenEndIsSafe) {
  manager();
  char* argv[] = {const_cast<char*>("true"), nullptr};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        EndWatch w;
        w.release = true;
        auto* p = new DetachingProcess(w);
        if (p->spawnv(nullptr, 0, nullptr, "/bin/true", argv) > 0)
          std::this_thread::sleep_for(std::chrono::microseconds(((t + i) % 5) * 400));
        delete p;
      }
    });
  }
  for (auto& th : threads) th.join();
}
