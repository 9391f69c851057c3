// SMT detection and switching of the execution daemon's core manager on
// fixture trees: the states a kernel shows, the sibling online files that a
// switch writes (the first thread of a core never), siblings that are not
// numbered core by core, and writes that fail. Every write goes into the
// fixture, never into /sys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KernelTopologyTree.h"
#include "LinuxAllocatorsGuard.h"
#include "StartdLinuxPCoreManager.h"
#include "StartdMachine.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"

namespace {

std::string online_of(KernelTopologyTree& t, int n) {
  return t.read("sys/devices/system/cpu/cpu" + std::to_string(n) + "/online");
}

// The first byte of every CPU's online file ('-' for none), cpu0 first.
std::string online_bytes(KernelTopologyTree& t, int cpus) {
  std::string out;
  for (int n = 0; n < cpus; ++n) {
    std::string s = online_of(t, n);
    out += s.empty() ? '-' : s[0];
  }
  return out;
}

TEST(StartdSmtTest, StateTable) {
  struct Case {
    const char* name;
    void (*build)(KernelTopologyTree&);
    SmtStateType want;
  } cases[] = {
      {"8 CPUs on 4 cores, all online", [](KernelTopologyTree& t) { t.coreMajor(8, 2); }, SMT_ENABLED},
      {"8 CPUs on 8 cores", [](KernelTopologyTree& t) { t.coreMajor(8, 1); }, SMT_NOT_SUPPORT},
      {"16 entries on 4 cores, 2 of each showing a core id",
       [](KernelTopologyTree& t) {
         std::vector<int> all;
         for (int n = 0; n < 16; ++n) {
           bool shown = n % 4 < 2;  // threads 2 and 3 of each core are off line
           t.cpu(n, shown ? std::to_string(n / 4).c_str() : nullptr,
                 n == 0 ? nullptr : (shown ? "1\n" : "0\n"));
           all.push_back(n);
         }
         t.node(0, all, "Node 0 MemTotal: 1024 kB\n");
       },
       SMT_SMT2},
      {"an online file beginning with 0",
       [](KernelTopologyTree& t) {
         t.coreMajor(8, 2);
         t.write("sys/devices/system/cpu/cpu3/online", "0\n");
       },
       SMT_DISABLED},
      {"a core of which one CPU shows a core id",
       [](KernelTopologyTree& t) {
         t.coreMajor(8, 2);
         t.remove("sys/devices/system/cpu/cpu5/topology/core_id");
       },
       SMT_DISABLED},
      {"no node directory",
       [](KernelTopologyTree& t) {
         t.coreMajor(8, 2);
         t.remove("sys/devices/system/node/node0/meminfo");
         for (int n = 0; n < 8; ++n) t.remove("sys/devices/system/node/node0/cpu" + std::to_string(n));
         t.remove("sys/devices/system/node/node0");
         t.remove("sys/devices/system/node");
       },
       SMT_NOT_SUPPORT},
  };
  for (const auto& c : cases) {
    KernelTopologyTree t;
    c.build(t);
    ASSERT_TRUE(t.ok()) << c.name;
    KernelRootGuard g(t.root());
    StartdLinuxPCoreManager mgr;
    EXPECT_EQ(c.want, mgr.findSmtState()) << c.name;
  }
}

TEST(StartdSmtTest, CountsOfCpusNodesAndCores) {
  KernelTopologyTree t;
  t.coreMajor(8, 2);
  t.mkdirs("sys/devices/system/cpu/cpufreq");  // not a CPU
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  StartdLinuxPCoreManager mgr;
  EXPECT_EQ(8, mgr.findNumCpus());
  EXPECT_EQ(1, mgr.findNumMcms());
  EXPECT_EQ(4, mgr.findNumCores());
  EXPECT_EQ(3, mgr.findMaxCoreId());
  EXPECT_NE(std::string::npos, log.text().find("The Core Id is 3.\n")) << log.text();
}

TEST(StartdSmtTest, DisableAndEnableWriteEverySiblingAndNeverTheFirstThread) {
  KernelTopologyTree t;
  t.coreMajor(8, 2);
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  StartdLinuxPCoreManager mgr;
  ASSERT_EQ("-1111111", online_bytes(t, 8));
  EXPECT_EQ(1, mgr.disableSMT());
  EXPECT_EQ("-0101010", online_bytes(t, 8));
  EXPECT_EQ(SMT_DISABLED, mgr.findSmtState());
  EXPECT_NE(std::string::npos, log.text().find(":The cpu 7 state is changes to OFF.\n")) << log.text();
  EXPECT_EQ(1, mgr.enableSMT(SMT_ENABLED));
  EXPECT_EQ("-1111111", online_bytes(t, 8));
  EXPECT_EQ(SMT_ENABLED, mgr.findSmtState());
  EXPECT_NE(std::string::npos, log.text().find(":The cpu 7 state is changes to ON.\n")) << log.text();
}

TEST(StartdSmtTest, Smt2KeepsTheFirstHalfOfEachCoresThreads) {
  KernelTopologyTree t;
  t.coreMajor(16, 4);
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  StartdLinuxPCoreManager mgr;
  EXPECT_EQ(1, mgr.enableSMT(SMT_SMT2));
  EXPECT_EQ("-100110011001100", online_bytes(t, 16));
}

// A core's threads are its own sibling list, whatever the other cores have:
// on a machine whose cores differ, the threads per core of the whole
// machine (CPUs / cores) say nothing about one core.
TEST(StartdSmtTest, EachCoreIsSwitchedByItsOwnThreadCount) {
  struct Case {
    const char* name;
    std::vector<int> threads;  // per core, numbered core by core
    int (*apply)(StartdLinuxPCoreManager&);
    const char* want;
  } cases[] = {
      {"8 two-thread and 8 one-thread cores, SMT on",
       {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
       [](StartdLinuxPCoreManager& m) {
         if (m.disableSMT() != 1) return 0;
         return m.enableSMT(SMT_ENABLED);
       },
       "-111111111111111" "11111111"},
      {"8 two-thread and 8 one-thread cores, SMT off",
       {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
       [](StartdLinuxPCoreManager& m) { return m.disableSMT(); },
       "-010101010101010" "11111111"},
      {"two four-thread and two two-thread cores, SMT2",
       {4, 4, 2, 2},
       [](StartdLinuxPCoreManager& m) { return m.enableSMT(SMT_SMT2); },
       "-100" "1100" "10" "10"},
  };
  for (const auto& c : cases) {
    KernelTopologyTree t;
    std::vector<int> all;
    int n = 0;
    for (size_t core = 0; core < c.threads.size(); ++core) {
      int first = n;
      std::string sib = c.threads[core] == 1 ? std::to_string(first)
                                             : std::to_string(first) + "-" + std::to_string(first + c.threads[core] - 1);
      for (int k = 0; k < c.threads[core]; ++k, ++n) {
        t.cpu(n, std::to_string(core).c_str(), n == 0 ? nullptr : "1\n", sib.c_str());
        all.push_back(n);
      }
    }
    t.node(0, all, "Node 0 MemTotal: 1024 kB\n");
    ASSERT_TRUE(t.ok()) << c.name;
    KernelRootGuard g(t.root());
    StartdLinuxPCoreManager mgr;
    EXPECT_EQ(1, c.apply(mgr)) << c.name;
    EXPECT_EQ(c.want, online_bytes(t, n)) << c.name;
  }
}

// Siblings numbered across the cores (cpu k with cpu k+4), already off line
// when the daemon starts: the new manager never saw a core whole. It must
// not take a first thread off line (cpu1..cpu3 are first threads here,
// whatever k % threads says), and switching SMT on brings the siblings back.
TEST(StartdSmtTest, ARestartedManagerNeverTakesAFirstThreadOffLine) {
  KernelTopologyTree t;
  std::vector<int> all;
  for (int n = 0; n < 8; ++n) {
    if (n < 4)
      t.cpu(n, std::to_string(n).c_str(), n == 0 ? nullptr : "1\n", std::to_string(n).c_str());
    else
      t.cpu(n, nullptr, "0\n");
    all.push_back(n);
  }
  t.node(0, all, "Node 0 MemTotal: 1024 kB\n");
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  {
    StartdLinuxPCoreManager mgr;
    EXPECT_EQ(SMT_DISABLED, mgr.findSmtState());
    EXPECT_EQ(1, mgr.disableSMT());
    EXPECT_EQ("-1110000", online_bytes(t, 8));
  }
  StartdLinuxPCoreManager mgr;
  EXPECT_EQ(1, mgr.enableSMT(SMT_ENABLED));
  EXPECT_EQ("-1111111", online_bytes(t, 8));
}

// Two switches on two threads run one after the other: while the first
// hangs in cpu3's online file (a pipe nobody reads yet), the second writes
// nothing.
TEST(StartdSmtTest, SwitchesOnTwoThreadsDoNotInterleave) {
  KernelTopologyTree t;
  t.coreMajor(8, 2);
  t.remove("sys/devices/system/cpu/cpu3/online");
  ASSERT_EQ(0, mkfifo(t.cpuPath(3, "online").c_str(), 0600));
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  StartdLinuxPCoreManager mgr;
  std::string fifo = t.cpuPath(3, "online");
  std::atomic<int> off{-1}, on{-1};
  std::thread first([&] { off = mgr.disableSMT(); });
  if (!eventually([&] { return online_bytes(t, 2) == "-0"; }, 20000)) {
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // let the switch go on
    first.join();
    if (fd >= 0) close(fd);
    FAIL() << "the first switch never reached cpu1";
  }
  std::thread second([&] { on = mgr.enableSMT(SMT_ENABLED); });
  // The first switch holds the manager; the second must wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ("-0", online_bytes(t, 2));
  // Read the pipe for both switches; while it is open for reading no
  // writer waits.
  std::string got;
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  eventually(
      [&] {
        char c = 0;
        while (fd >= 0 && read(fd, &c, 1) == 1) got += c;
        return got.size() >= 2;
      },
      20000);
  first.join();
  second.join();
  if (fd >= 0) close(fd);
  EXPECT_EQ("01", got);
  EXPECT_EQ(1, off.load());
  EXPECT_EQ(1, on.load());
  EXPECT_EQ("-1", online_bytes(t, 2));  // cpu3 is the pipe
  for (int n = 4; n < 8; ++n) EXPECT_EQ('1', online_of(t, n)[0]) << n;
}

TEST(StartdSmtTest, MachineWithoutSiblingsIsLeftAlone) {
  KernelTopologyTree t;
  t.coreMajor(8, 1);
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  StartdLinuxPCoreManager mgr;
  EXPECT_EQ(1, mgr.disableSMT());
  EXPECT_EQ("-1111111", online_bytes(t, 8));
}

// Siblings numbered across the cores (cpu0 with cpu4, cpu1 with cpu5, ...)
// are found through the kernel's sibling lists: switching by CPU numbers
// would take cpu1, cpu3, cpu5 and cpu7 off line, two of them first threads.
TEST(StartdSmtTest, SiblingsComeFromTheKernelsSiblingLists) {
  KernelTopologyTree t;
  std::vector<int> all;
  for (int n = 0; n < 8; ++n) {
    std::string sib = std::to_string(n % 4) + "," + std::to_string(n % 4 + 4);
    t.cpu(n, std::to_string(n % 4).c_str(), n == 0 ? nullptr : "1\n", sib.c_str());
    all.push_back(n);
  }
  t.node(0, all, "Node 0 MemTotal: 1024 kB\n");
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  StartdLinuxPCoreManager mgr;
  EXPECT_EQ(SMT_ENABLED, mgr.findSmtState());
  EXPECT_EQ(1, mgr.disableSMT());
  EXPECT_EQ("-1110000", online_bytes(t, 8));

  // As the kernel shows it now: the siblings off line without a topology,
  // each first thread its own only sibling.
  for (int n = 4; n < 8; ++n) {
    t.remove("sys/devices/system/cpu/cpu" + std::to_string(n) + "/topology/core_id");
    t.remove("sys/devices/system/cpu/cpu" + std::to_string(n) + "/topology/thread_siblings_list");
  }
  for (int n = 0; n < 4; ++n)
    t.write("sys/devices/system/cpu/cpu" + std::to_string(n) + "/topology/thread_siblings_list",
            std::to_string(n));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(1, mgr.enableSMT(SMT_ENABLED));
  EXPECT_EQ("-1111111", online_bytes(t, 8));
}

// A write into an online file that fails makes the switch answer failure
// (it used to answer success whenever the file could be opened).
TEST(StartdSmtTest, AFailedWriteOrOpenAnswersFailure) {
  struct Case {
    const char* name;
    void (*spoil)(KernelTopologyTree&);
    const char* logged;
  } cases[] = {
      {"write fails",
       [](KernelTopologyTree& t) {
         t.remove("sys/devices/system/cpu/cpu3/online");
         if (symlink("/dev/full", t.path("sys/devices/system/cpu/cpu3/online").c_str()) != 0) t.remove("?");
       },
       ":Cannot write file "},
      {"online file missing", [](KernelTopologyTree& t) { t.remove("sys/devices/system/cpu/cpu3/online"); },
       ":Cannot open file "},
  };
  for (const auto& c : cases) {
    KernelTopologyTree t;
    t.coreMajor(8, 2);
    c.spoil(t);
    ASSERT_TRUE(t.ok()) << c.name;
    KernelRootGuard g(t.root());
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    StartdLinuxPCoreManager mgr;
    EXPECT_EQ(0, mgr.disableSMT()) << c.name;
    EXPECT_NE(std::string::npos, log.text().find(c.logged)) << c.name << "\n" << log.text();
    // The other siblings were still switched.
    EXPECT_EQ('0', online_of(t, 5)[0]) << c.name;
  }
}

// A machine whose core manager is not the daemon's own has no SMT switch:
// both answer failure and no CPU is touched.
TEST(StartdSmtTest, AMachineWithoutTheDaemonsCoreManagerDoesNotSwitch) {
  KernelTopologyTree t;
  t.coreMajor(8, 2);
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  PCoreManager::AllocFcn before = PCoreManager::registerAlloc(nullptr);
  {
    StartdMachine m("plain-node");
    EXPECT_EQ(-1, m.disableSMT());
    EXPECT_EQ(-1, m.enableSMT(SMT_ENABLED));
    SmtStateType boot = SMT_ENABLED;
    EXPECT_EQ(0, m.buildSmtOrigState(&boot));
    EXPECT_EQ(SMT_NOT_SUPPORT, boot);
  }
  PCoreManager::registerAlloc(before);
  EXPECT_EQ("-1111111", online_bytes(t, 8));
}

TEST(StartdSmtTest, MachineRecordsTheNewStateOrTriesTheOldOneBack) {
  InstallAllocators alloc;
  KernelTopologyTree t;
  t.coreMajor(8, 2);
  ASSERT_TRUE(t.ok());
  KernelRootGuard g(t.root());
  StartdMachine m("smt-node");
  SmtStateType boot = SMT_NOT_SUPPORT;
  m.lock(__PRETTY_FUNCTION__);
  EXPECT_EQ(0, m.buildSmtOrigState(&boot));
  m.set_smt_state(boot);
  m.changeBits()->resetChangeBit(CV_VarSmtState);
  m.unlock(__PRETTY_FUNCTION__);
  ASSERT_EQ(SMT_ENABLED, boot);
  {
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(0, m.disableSMT());
    EXPECT_EQ(SMT_DISABLED, m.get_smt_state());
    EXPECT_TRUE(m.isChangeBitSet(CV_VarSmtState));
    EXPECT_NE(std::string::npos, log.text().find(": Disable SMT successfully.\n")) << log.text();
    EXPECT_EQ(0, m.enableSMT(SMT_ENABLED));
    EXPECT_EQ(SMT_ENABLED, m.get_smt_state());
    EXPECT_NE(std::string::npos, log.text().find(": Enable SMT successfully.\n")) << log.text();
  }
  t.remove("sys/devices/system/cpu/cpu3/online");
  if (symlink("/dev/full", t.path("sys/devices/system/cpu/cpu3/online").c_str()) != 0) t.remove("?");
  ASSERT_TRUE(t.ok());
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  EXPECT_EQ(-1, m.disableSMT());
  EXPECT_EQ(SMT_ENABLED, m.get_smt_state());
  EXPECT_NE(std::string::npos, log.text().find(": Failed to disable SMT.\n")) << log.text();
  EXPECT_NE(std::string::npos,
            log.text().find(": Try restoring the SMT state to SMT_ENABLED after above failure.\n"))
      << log.text();
  EXPECT_EQ('1', online_of(t, 5)[0]);  // switched back on
}

}  // namespace
