// The master's file-system monitor seen from outside: bounds above the free
// space at start-up mail or end the master, and a small file system filled
// and emptied between two checks suspends and resumes what writes to it.
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "tests/system/common/OrderSink.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

// Free bytes of the file system that holds path, as the monitor counts
// them (the superuser's reserve included).
long long free_bytes(const std::string& path) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.f_bfree) * static_cast<long long>(st.f_frsize);
}

// A master whose LOG lies on a file system with less free space than a
// lower bound: its first check, at start-up, fires.
class BoundAboveTheFreeSpace : public MasterProgram {
 protected:
  void startWith(const char* low_key, const char* high_key) {
    std::string logs = dir.file("logs");
    mkdir(logs.c_str(), 0755);
    long long free = free_bytes(logs);
    ASSERT_GT(free, 0);
    // Far above what the file system has, whatever else writes to it.
    long long low = free * 4 + (1LL << 40);
    configure("LOG = " + logs + "\nFS_INTERVAL = 1\n" + low_key + " = " + std::to_string(low) + "\n" +
              high_key + " = " + std::to_string(low * 2) + "\n");
    start({"-f"});
  }
  bool mailed(const std::string& text) {
    return eventually([&] { return mail().find(text) != std::string::npos; }, 60000);
  }
};

TEST_F(BoundAboveTheFreeSpace, NotifyMailsTheAdministrators) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  startWith("FS_NOTIFY_LOW", "FS_NOTIFY_HIGH");
  ASSERT_TRUE(mailed("File System Size Low")) << mail();
  EXPECT_NE(mail().find("File System Size has fallen below the specified lower Notify threshhold of"),
            std::string::npos)
      << mail();
  EXPECT_NE(mail().find("Directory(ies) =" + dir.file("logs")), std::string::npos) << mail();
  EXPECT_TRUE(all_started()) << "a notice stops nothing";
}

TEST_F(BoundAboveTheFreeSpace, TerminateMailsAndEndsTheMasterWithCodeZero) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  startWith("FS_TERMINATE_LOW", "FS_TERMINATE_HIGH");
  ASSERT_TRUE(mailed("Corvane terminated")) << mail();
  EXPECT_NE(mail().find("Corvane is being terminated because Filesystem ID = "), std::string::npos) << mail();
  EXPECT_NE(mail().find("has fallen below the specified lower Terminate threshhold of"), std::string::npos)
      << mail();
  EXPECT_EQ(exit_code(), 0);
}

// The master runs in a mount namespace of its own with a 1 MiB tmpfs on
// <dir>/fs holding its LOG and EXECUTE; the mount goes with the namespace,
// so nothing is left behind whatever happens to the test. The test reaches
// the tmpfs through /proc/<master>/root.
class SmallFileSystem : public MasterProgram {
 protected:
  std::string fs() const { return dir.file("fs"); }
  std::string seen(const std::string& path) const { return "/proc/" + std::to_string(pid) + "/root" + path; }
  void spawnInOwnMount(const std::vector<std::string>& args) {
    mkdir(fs().c_str(), 0755);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", fs().c_str(), "tmpfs", 0, "size=1m,nr_inodes=4k") != 0)
        _exit(125);
      mkdir((fs() + "/log").c_str(), 0755);
      mkdir((fs() + "/execute").c_str(), 0755);
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      int fd = open(dir.file("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv{const_cast<char*>("Corva_master")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CVR_MASTER_BIN, argv.data());
      _exit(127);
    }
  }
  // Writes a file on the tmpfs until less than `below` bytes are free.
  bool fill(long long below) {
    std::string path = seen(fs() + "/fill");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::string block(4096, 'x');
    while (free_bytes(seen(fs())) >= below)
      if (write(fd, block.data(), block.size()) <= 0) break;
    close(fd);
    return free_bytes(seen(fs())) < below;
  }
};

std::vector<int> ints_of(OrderSink& sink, int number) {
  std::vector<int> out;
  for (const SinkRecord& r : sink.records.items())
    if (r.number == number && !r.ints.empty()) out.push_back(r.ints[0]);
  return out;
}

// What a sink got, "45 111(0) ...", for failure messages.
std::string listed(OrderSink& sink) {
  std::string out;
  for (const SinkRecord& r : sink.records.items())
    out += std::to_string(r.number) + (r.ints.empty() ? "" : "(" + std::to_string(r.ints[0]) + ")") + " ";
  return out;
}

TEST_F(SmallFileSystem, FilledThenEmptiedBetweenChecksSuspendsThenResumes) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  Thread::initialize();
  startMunge();
  constexpr long long kLow = 256 * 1024, kHigh = 512 * 1024;
  configure("LOG = " + fs() + "/log\nEXECUTE = " + fs() + "/execute\nSPOOL = " + dir.path() +
            "\nMASTER_DEBUG = D_FULLDEBUG D_NETWORK\nFS_INTERVAL = 1\nFS_SUSPEND_LOW = " +
            std::to_string(kLow) + "\nFS_SUSPEND_HIGH = " + std::to_string(kHigh) + "\n");
  spawnInOwnMount({"-f"});
  ASSERT_TRUE(all_started());
  OrderSink startd({DrainCmd, ResumeCmd, ControlLogCmd}), schedd({DrainCmd, ResumeCmd, ControlLogCmd}),
      cm({ControlLogCmd});
  ASSERT_GT(startd.start(ports["STARTD_STREAM_PORT"]), 0);
  ASSERT_GT(schedd.start(ports["SCHEDD_STREAM_PORT"]), 0);
  ASSERT_GT(cm.start(ports["CENTRAL_MANAGER_STREAM_PORT"]), 0);
  ASSERT_TRUE(fill(kLow));
  // The reconfiguration builds the monitors again; their first check finds
  // the tmpfs below the lower bound with the daemons running.
  kill(pid, SIGHUP);
  ASSERT_TRUE(eventually([&] { return mail().find("Corvane suspended") != std::string::npos; }, 60000))
      << mail();
  std::string m = mail();
  EXPECT_NE(m.find("has fallen below the specified lower Suspend threshhold of 262.144 KB"),
            std::string::npos);
  EXPECT_NE(m.find("Corvane logs are being stopped"), std::string::npos) << m;
  EXPECT_NE(m.find("Startd is being drained"), std::string::npos) << m;
  EXPECT_EQ(m.find("Schedd is being drained"), std::string::npos) << m;
  ASSERT_TRUE(startd.waitFor(ControlLogCmd, 1, 60000)) << listed(startd);
  ASSERT_TRUE(schedd.waitFor(ControlLogCmd, 1, 60000)) << listed(schedd);
  ASSERT_TRUE(cm.waitFor(ControlLogCmd, 1, 60000)) << listed(cm);
  // The drain is queued before the log switch, on one FIFO queue.
  EXPECT_EQ(startd.numbers(), (std::vector<int>{DrainCmd, ControlLogCmd}));
  EXPECT_EQ(schedd.numbers(), std::vector<int>{ControlLogCmd});
  EXPECT_EQ(ints_of(startd, ControlLogCmd), std::vector<int>{0});
  EXPECT_EQ(ints_of(cm, ControlLogCmd), std::vector<int>{0});

  ASSERT_EQ(unlink(seen(fs() + "/fill").c_str()), 0);
  // The timer's next check, at most a minute later.
  ASSERT_TRUE(eventually([&] { return mail().find("Corvane resumed") != std::string::npos; }, 90000))
      << mail();
  m = mail();
  EXPECT_NE(m.find("Corvane logs are being resumed"), std::string::npos) << m;
  EXPECT_NE(m.find("Startd is being resumed"), std::string::npos) << m;
  ASSERT_TRUE(startd.waitFor(ControlLogCmd, 2, 60000)) << listed(startd);
  ASSERT_TRUE(schedd.waitFor(ControlLogCmd, 2, 60000)) << listed(schedd);
  ASSERT_TRUE(cm.waitFor(ControlLogCmd, 2, 60000)) << listed(cm);
  EXPECT_EQ(startd.numbers(), (std::vector<int>{DrainCmd, ControlLogCmd, ResumeCmd, ControlLogCmd}));
  EXPECT_EQ(ints_of(startd, ControlLogCmd), (std::vector<int>{0, 1}));
  EXPECT_EQ(ints_of(schedd, ControlLogCmd), (std::vector<int>{0, 1}));
  EXPECT_EQ(schedd.numbers(), (std::vector<int>{ControlLogCmd, ControlLogCmd}))
      << "the schedd is not drained";
  EXPECT_EQ(ints_of(cm, ControlLogCmd), (std::vector<int>{0, 1}));
  EXPECT_TRUE(log_has("Resuming logs"));
}

}  // namespace
