// The execution daemon's CPU, MCM and core managers against fixture trees of
// the kernel's files: the sets they find and the changes they report, nodes
// that come and go, memoryless nodes, unreadable files, the consumable CPU
// restriction, core keys, the device associativity, and a read of the real
// machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "KernelTopologyTree.h"
#include "LinuxAllocatorsGuard.h"
#include "StartdLinuxCpuManager.h"
#include "StartdLinuxMcm.h"
#include "StartdLinuxMcmManager.h"
#include "StartdLinuxPCore.h"
#include "StartdLinuxPCoreManager.h"
#include "StartdMachine.h"
#include "StartdSysFs.h"
#include "util/testing/CaptureLog.h"

namespace {

// Two nodes with memory, 8 CPUs on 4 cores (2 per node), cpu0 without an
// online file.
void two_nodes(KernelTopologyTree& t) {
  // Core ids repeat between the nodes: CPUs 0, 1 and 4, 5 all say core 0, and 2, 3 and 6, 7 all
  // say core 1. Only the node separates them, so the eight CPUs make four cores, not two.
  const char* core_of[] = {"0\n", "0\n", "1\n", "1\n", "0\n", "0\n", "1\n", "1\n"};
  // The null pointer leaves cpu0 without the file; the tests still expect it among the available
  // CPUs, so a missing online file must count as online.
  for (int n = 0; n < 8; ++n) t.cpu(n, core_of[n], n == 0 ? nullptr : "1\n");
  t.node(0, {0, 1, 2, 3}, "Node 0 MemTotal:       1024 kB\nNode 0 MemFree:  512 kB\n");
  t.node(1, {4, 5, 6, 7}, "Node 1 MemTotal:       2048 kB\n");
}

// Runs of three or more CPUs come out as a range and pairs with a comma, as in "0-3", "0,1" and
// "4,6,7"; a set without CPUs gives an empty string.
std::string cpus_of(const BitArray& b) {
  return std::string(b.to_string().c_str());
}

// Fixture with one kernel tree and one machine per test. The managers read the tree only when
// evaluate() is called, so a test changes files first and then runs a pass.
class Topology : public ::testing::Test {
 protected:
  Topology() : guard(tree.root()), machine("topology-node") {
    // With this type the CPU manager leaves out the CPUs of nodes without memory; the memoryless
    // test later switches to RSET_NONE to see them counted.
    machine.set_rset_support_type(RSET_MCM_AFFINITY);
  }
  // Runs one pass in dependency order: the MCM and core sets are expected to follow the available
  // CPUs, so the CPU manager goes first. Each out parameter gets 1 when that manager's set changed
  // and 0 when it did not; the count returned is read after all three.
  int evaluateAll(int& cpu, int& mcm, int& core) {
    cpu = machine.cpuManager()->evaluate();
    mcm = machine.mcmManager()->evaluate();
    core = machine.pcoreManager()->evaluate();
    return machine.cpuManager()->availCpusBArray().count();
  }
  // "(none)" means the list holds no such MCM, while an empty string means the MCM is listed but
  // has no CPUs. The tests rely on that difference.
  std::string mcmCpus(int logical) {
    McmManager::McmCursor c = nullptr;
    for (CvMcm* m = machine.mcmManager()->getFirstMCM(c); m; m = machine.mcmManager()->getNextMCM(c))
      if (m->mcmId() == logical) return cpus_of(m->cpus());
    return "(none)";
  }
  // The key is the core id's digits followed by the MCM id's, so core 1 of MCM 0 is looked up as
  // 10. The MCM is passed as well because different pairs can share a key.
  std::string coreCpus(int key, int mcm) {
    CvPCore* p = machine.pcoreManager()->find(key, mcm);
    return p ? cpus_of(p->siblingCpus()) : "(none)";
  }

  // Declaration order matters: the guard's constructor takes the root of the tree, so the tree
  // must stand before it, and the machine is destroyed while the tree and the guard still exist.
  InstallAllocators alloc;
  KernelTopologyTree tree;
  KernelRootGuard guard;
  StartdMachine machine;
};

TEST_F(Topology, TwoNodesGiveEightCpusTwoMcmsAndFourCores) {
  two_nodes(tree);
  ASSERT_TRUE(tree.ok());
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  int cpu = 0, mcm = 0, core = 0;
  EXPECT_EQ(8, evaluateAll(cpu, mcm, core));
  EXPECT_EQ(1, cpu);
  EXPECT_EQ(1, mcm);
  EXPECT_EQ(1, core);
  EXPECT_EQ("0-7", cpus_of(machine.cpuManager()->availCpusBArray()));
  EXPECT_EQ(2, machine.mcmManager()->mcmList().size());
  EXPECT_EQ("0-3", mcmCpus(0));
  EXPECT_EQ("4-7", mcmCpus(1));
  EXPECT_EQ(4, machine.pcoreManager()->pcoreList().size());
  // Worked keys: core 0 of MCM 0 joins to 00, which is 0; core 1 of MCM 0 is 10; core 0 of MCM 1
  // is 01, which is 1; core 1 of MCM 1 is 11.
  EXPECT_EQ("0,1", coreCpus(0, 0));
  EXPECT_EQ("2,3", coreCpus(10, 0));
  EXPECT_EQ("4,5", coreCpus(1, 1));
  EXPECT_EQ("6,7", coreCpus(11, 1));
  std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("AFNT : available cpus 0-7\n")) << text;
  EXPECT_NE(std::string::npos, text.find("The CPU Id is 0\n")) << text;
  EXPECT_NE(std::string::npos, text.find("AFNT : mcm 0 cpus 0-3\n")) << text;
  EXPECT_NE(std::string::npos, text.find("AFNT : mcm 1 cpus 4-7\n")) << text;
  EXPECT_NE(std::string::npos,
            text.find("The MCM dir name " + tree.root() + "/sys/devices/system/node/node1/.\n"))
      << text;
  // The log names the core by its own id, 1, and not by its key, 11.
  EXPECT_NE(std::string::npos, text.find("AFNT : mcm 1 pcore 1 cpus 6,7\n")) << text;

  // Nothing changed: every manager says so.
  EXPECT_EQ(8, evaluateAll(cpu, mcm, core));
  EXPECT_EQ(0, cpu);
  EXPECT_EQ(0, mcm);
  EXPECT_EQ(0, core);
}

TEST_F(Topology, ACpuTakenOfflineLeavesEverySetOnTheNextPass) {
  two_nodes(tree);
  ASSERT_TRUE(tree.ok());
  int cpu = 0, mcm = 0, core = 0;
  ASSERT_EQ(8, evaluateAll(cpu, mcm, core));
  // Only the file changes here; the sets held by the managers stay as they were until the next
  // pass.
  tree.write("sys/devices/system/cpu/cpu5/online", "0\n");
  EXPECT_EQ(7, evaluateAll(cpu, mcm, core));
  EXPECT_EQ(1, cpu);
  EXPECT_EQ(1, mcm);
  EXPECT_EQ(1, core);
  EXPECT_EQ("4,6,7", mcmCpus(1));
  // The core stays listed under the same key with its one remaining CPU; it is not dropped when a
  // sibling goes offline.
  EXPECT_EQ("4", coreCpus(1, 1));
  // And back.
  tree.write("sys/devices/system/cpu/cpu5/online", "1\n");
  EXPECT_EQ(8, evaluateAll(cpu, mcm, core));
  EXPECT_EQ("4-7", mcmCpus(1));
  EXPECT_EQ("4,5", coreCpus(1, 1));
}

TEST_F(Topology, ANodeNoLongerListedLeavesTheMcmList) {
  two_nodes(tree);
  ASSERT_TRUE(tree.ok());
  int cpu = 0, mcm = 0, core = 0;
  ASSERT_EQ(8, evaluateAll(cpu, mcm, core));
  // The entries go first, because the system refuses to remove a directory that still holds any.
  for (int n = 4; n < 8; ++n) tree.remove("sys/devices/system/node/node1/cpu" + std::to_string(n));
  tree.remove("sys/devices/system/node/node1/meminfo");
  tree.remove("sys/devices/system/node/node1");
  ASSERT_TRUE(tree.ok());
  // The CPU manager's answer is not compared: the files of cpu4 to cpu7 are still there, and only
  // their node has gone.
  cpu = machine.cpuManager()->evaluate();
  EXPECT_EQ(1, machine.mcmManager()->evaluate());
  EXPECT_EQ(1, machine.mcmManager()->mcmList().size());
  EXPECT_EQ("0-3", mcmCpus(0));
  EXPECT_EQ(1, machine.pcoreManager()->evaluate());
  EXPECT_EQ(2, machine.pcoreManager()->pcoreList().size());
  EXPECT_EQ("(none)", coreCpus(1, 1));
}

// The core manager cannot tell a node directory it cannot list from a
// machine without cores: it keeps the cores it holds and answers "no
// change", as the MCM manager does.
TEST_F(Topology, ANodeDirectoryThatCannotBeListedKeepsTheCores) {
  two_nodes(tree);
  ASSERT_TRUE(tree.ok());
  int cpu = 0, mcm = 0, core = 0;
  ASSERT_EQ(8, evaluateAll(cpu, mcm, core));
  ASSERT_EQ(4, machine.pcoreManager()->pcoreList().size());
  // Renaming the parent makes the listing itself fail. In the test above the listing works and
  // merely lacks node1, which is why the cores go there and stay here.
  ASSERT_EQ(0, rename(tree.path("sys/devices/system/node").c_str(), tree.path("sys/devices/system/gone").c_str()));
  // Capturing starts after the first pass, so the message looked for must come from the failed
  // listing.
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  EXPECT_EQ(0, machine.pcoreManager()->evaluate());
  EXPECT_EQ(4, machine.pcoreManager()->pcoreList().size());
  EXPECT_EQ("6,7", coreCpus(11, 1));
  EXPECT_NE(std::string::npos, log.text().find(":Cannot open file ")) << log.text();
}

TEST_F(Topology, MemoryIsTheFirstNumberAfterMemTotal) {
  struct Case {
    const char* text;  // nullptr: no file
    int64_t kb;
  } cases[] = {
      {"Node 0 MemTotal:       1024 kB\n", 1024},
      {"Node 0 MemFree: 5 kB\nNode 0 MemTotal: 77 kB\nNode 0 MemTotal: 99 kB\n", 77},
      {"Node 0 MemFree: 5 kB\n", 0},
      {nullptr, -1},
  };
  for (const auto& c : cases) {
    KernelTopologyTree t;
    // The directory exists in every case, so the case with a null text lacks the meminfo file and
    // nothing else.
    t.mkdirs("sys/devices/system/node/node0");
    if (c.text) t.write("sys/devices/system/node/node0/meminfo", c.text);
    int err = 0;
    // A file that cannot be read gives -1, while one without a MemTotal line gives 0. In the
    // second case the 5 of MemFree is passed over and the first MemTotal, 77, wins over the later
    // 99.
    EXPECT_EQ(c.kb,
              sysfs::node_mem_total(string(t.path("sys/devices/system/node/node0/meminfo").c_str()), err))
        << (c.text ? c.text : "(none)");
  }
}

// A memoryless node's CPUs are left out of the available set by the CPU
// manager itself, so the count taken after it excludes them and the next
// pass reports no change (the MCM evaluation used to take them out after
// the count, and the CPU manager found them again on every pass).
TEST_F(Topology, AMemorylessNodeIsLeftOutBeforeTheCountAndStaysUnchanged) {
  two_nodes(tree);
  // Replaces the 2048 kB that two_nodes() wrote; the CPUs of node 1 stay online, so memory alone
  // decides that they are left out.
  tree.write("sys/devices/system/node/node1/meminfo", "Node 1 MemTotal:       0 kB\n");
  ASSERT_TRUE(tree.ok());
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  EXPECT_EQ(1, machine.cpuManager()->evaluate());
  EXPECT_EQ("0-3", cpus_of(machine.cpuManager()->availCpusBArray()));
  EXPECT_EQ(4, machine.cpuManager()->availCpusBArray().count());
  EXPECT_EQ(1, machine.mcmManager()->evaluate());  // the new MCM 0
  // MCM 1 remains in the list with an empty set; it is not removed as an unlisted node would be.
  EXPECT_EQ("", mcmCpus(1));
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(0, machine.cpuManager()->evaluate()) << pass;
    EXPECT_EQ(0, machine.mcmManager()->evaluate()) << pass;
    EXPECT_EQ("0-3", cpus_of(machine.cpuManager()->availCpusBArray())) << pass;
  }
  EXPECT_NE(std::string::npos, log.text().find("AFNT : available cpus 0-3\n")) << log.text();
  EXPECT_NE(std::string::npos, log.text().find("AFNT : mcm 1 cpus \n")) << log.text();

  // Where the MCMs are not used, the CPU manager counts them all.
  machine.set_rset_support_type(RSET_NONE);
  // No file changed, but the set grows from 0-3 to 0-7, and that counts as a change.
  EXPECT_EQ(1, machine.cpuManager()->evaluate());
  EXPECT_EQ("0-7", cpus_of(machine.cpuManager()->availCpusBArray()));
}

TEST_F(Topology, BadFilesAreLoggedAndSkipped) {
  // Both callbacks are lambdas without captures, which convert to plain function pointers. The
  // expected line is built by a function because it contains the path of a tree that exists only
  // once the case runs.
  struct Case {
    const char* name;
    void (*spoil)(KernelTopologyTree&);
    const char* avail;                           // the CPU manager's set
    const char* mcm1;                            // MCM 1's set
    std::string (*logged)(KernelTopologyTree&);  // a line the log holds ("" none)
  } cases[] = {
      {"core id abc",
       [](KernelTopologyTree& t) { t.write("sys/devices/system/cpu/cpu6/topology/core_id", "abc\n"); },
       "0-5,7", "4,5,7",
       [](KernelTopologyTree& t) {
         // The log line starts with the full signature of the method, so changing that signature
         // changes the expected text here and in the cases below.
         return "virtual int StartdLinuxCpuManager::evaluate():Cannot read file " +
                t.cpuPath(6, "topology/core_id") + ".\n";
       }},
      {"core id -1",
       [](KernelTopologyTree& t) { t.write("sys/devices/system/cpu/cpu6/topology/core_id", "-1\n"); },
       "0-5,7", "4,5,7", [](KernelTopologyTree&) { return std::string(); }},
      {"empty online file", [](KernelTopologyTree& t) { t.write("sys/devices/system/cpu/cpu6/online", ""); },
       "0-5,7", "4,5,7",
       [](KernelTopologyTree& t) {
         // The errno of 0 marks a file that opened without an error but held nothing to read.
         return "virtual int StartdLinuxCpuManager::evaluate():Cannot read file " + t.cpuPath(6, "online") +
                ". errno=0.\n";
       }},
      {"node directory missing",
       [](KernelTopologyTree& t) {
         for (int n = 4; n < 8; ++n) t.remove("sys/devices/system/node/node1/cpu" + std::to_string(n));
         t.remove("sys/devices/system/node/node1/meminfo");
         t.remove("sys/devices/system/node/node1");
         // The dangling link keeps node1 in the listing while opening it fails with errno 2. The
         // node's memory is then unknown rather than 0, so the CPU manager keeps CPUs 4 to 7
         // although MCM 1 ends up empty.
         if (symlink("gone", t.path("sys/devices/system/node/node1").c_str()) != 0) t.remove("?");
       },
       "0-7", "",
       [](KernelTopologyTree& t) {
         return "virtual int StartdLinuxMcm::evaluate():Cannot open file " +
                t.path("sys/devices/system/node/node1/") + ". errno = 2.\n";
       }},
  };
  for (const auto& c : cases) {
    // Each case gets its own allocators, tree, root and machine in place of the fixture's, so no
    // set found in one case can carry over into the next.
    InstallAllocators alloc;
    KernelTopologyTree t;
    two_nodes(t);
    c.spoil(t);
    ASSERT_TRUE(t.ok()) << c.name;
    KernelRootGuard g(t.root());
    StartdMachine m("bad-files-node");
    m.set_rset_support_type(RSET_MCM_AFFINITY);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    m.cpuManager()->evaluate();
    m.mcmManager()->evaluate();
    m.pcoreManager()->evaluate();
    EXPECT_EQ(c.avail, cpus_of(m.cpuManager()->availCpusBArray())) << c.name;
    std::string mcm1 = "(none)";
    McmManager::McmCursor cur = nullptr;
    for (CvMcm* x = m.mcmManager()->getFirstMCM(cur); x; x = m.mcmManager()->getNextMCM(cur))
      if (x->mcmId() == 1) mcm1 = cpus_of(x->cpus());
    EXPECT_EQ(c.mcm1, mcm1) << c.name;
    std::string want = c.logged(t);
    // The case with core id -1 skips its CPU without an expected message, so there is no line to
    // search for.
    if (!want.empty()) {
      EXPECT_NE(std::string::npos, log.text().find(want)) << c.name << "\n" << log.text();
    }
  }
}

TEST_F(Topology, ConsumableCpusRestrictTheAvailableSet) {
  two_nodes(tree);
  ASSERT_TRUE(tree.ok());
  struct Case {
    int count;
    std::vector<int> set;
    const char* want;
  } cases[] = {
      {2, {3, 5, 6}, "0,1"},                   // the set does not hold count CPUs: the first two
      {2, {5, 6}, "5,6"},                      // it does: that set
      {0, {5, 6}, "0-7"},                      // no count configured
      {-1, {5}, "0-7"},      {20, {}, "0-7"},  // more than there are
  };
  // The cases share one machine, so each pass must start again from all online CPUs: the second
  // case yields 5,6 although the first had cut the set to 0,1.
  for (const auto& c : cases) {
    BitArray set;
    for (int n : c.set) set.set(n);
    // The set and the count only take effect in evaluate(), so both are stored before it runs.
    machine.cpuManager()->consCpusBArray(set);
    machine.cpuManager()->consCpusCount(c.count);
    machine.cpuManager()->evaluate();
    EXPECT_EQ(c.want, cpus_of(machine.cpuManager()->availCpusBArray())) << c.count;
  }
}

TEST(StartdCpuTopologyTest, CoreKeysJoinTheDigitsAndMcmsKeepEqualKeysApart) {
  // The core id is shifted by as many decimal digits as the MCM id has: 12 * 10 + 3 and 1 * 100 +
  // 23 both give 123.
  EXPECT_EQ(123, CvPCore::makeKey(12, 3));
  EXPECT_EQ(123, CvPCore::makeKey(1, 23));
  EXPECT_EQ(0, CvPCore::makeKey(0, 0));
  // Taking the core back needs the MCM id, whose digit count says how much to cut: 123 / 10 is 12
  // for MCM 3, and 123 / 100 is 1 for MCM 23.
  EXPECT_EQ(12, CvPCore::coreOfKey(123, 3));
  EXPECT_EQ(1, CvPCore::coreOfKey(123, 23));
  // The joined number would be 2147483648, one more than the largest 32-bit int; the next line is
  // exactly that largest value and is still accepted.
  EXPECT_EQ(-1, CvPCore::makeKey(2147483, 648));  // would not fit an int
  EXPECT_EQ(2147483647, CvPCore::makeKey(2147483, 647));
  // Far past what a long long holds: refused, not wrapped into a small key.
  EXPECT_EQ(-1, CvPCore::makeKey(922337205, 1000000000));
  EXPECT_EQ(-1, CvPCore::makeKey(2147483647, 2147483647));
  StartdLinuxPCoreManager mgr;
  // addPCore() answers 1 when it adds a core and 0 when the same pair is already held, so the
  // repeated pair below leaves the list at two.
  EXPECT_EQ(1, mgr.addPCore(1, 23));
  EXPECT_EQ(1, mgr.addPCore(12, 3));
  EXPECT_EQ(0, mgr.addPCore(1, 23));
  EXPECT_EQ(2, mgr.pcoreList().size());
  ASSERT_NE(nullptr, mgr.find(123, 23));
  ASSERT_NE(nullptr, mgr.find(123, 3));
  EXPECT_FALSE(*mgr.find(123, 23) == *mgr.find(123, 3));
  // With equal keys the MCM id decides the order, 3 before 23. Ordering by core id would give the
  // opposite, since these are cores 12 and 1.
  EXPECT_TRUE(*mgr.find(123, 3) < *mgr.find(123, 23));
}

TEST(StartdCpuTopologyTest, DeviceMcmComesFromTheThirdAssociativityLevel) {
  // The first cell says how many levels follow, so the third level is at index 3. In {4, 0, 0, 7,
  // 1} that is 7; {2, 0, 5} has only two levels, which gives -1.
  struct Case {
    std::vector<uint32_t> cells;
    const char* device;
    int want;
    const char* logged;
  } cases[] = {
      {{4, 0, 0, 7, 1}, "eth0", 7, "The associativity_vector[3] is 7.\n"},
      {{2, 0, 5}, "eth0", -1, "The MCM id is not found in associativity_vector ("},
      {{4, 0, 0, 7, 1}, "../eth0", -1, "is refused"},
      {{4, 0, 0, 7, 1}, "eth1", -1, "Cannot open file"},
  };
  for (const auto& c : cases) {
    KernelTopologyTree t;
    t.mkdirs("sys/class/net/eth0/device");
    // The blanks and the newline around the path must be stripped before it is joined to
    // proc/device-tree, or the directory made below would not be found.
    t.write("sys/class/net/eth0/device/devspec", " /pci@1/eth@0 \n");
    t.mkdirs("proc/device-tree/pci@1/eth@0");
    std::string bytes;
    for (uint32_t v : c.cells) {
      // Device tree cells are big-endian, so the values are converted on a little-endian host to
      // give the bytes the kernel would show.
      uint32_t be = htonl(v);
      // Appending with an explicit length keeps the zero bytes, which would end a C string early.
      bytes.append(reinterpret_cast<const char*>(&be), sizeof be);
    }
    t.write("proc/device-tree/pci@1/eth@0/oxa,associativity", bytes);
    ASSERT_TRUE(t.ok());
    KernelRootGuard g(t.root());
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    StartdLinuxMcmManager mgr;
    EXPECT_EQ(c.want, mgr.getDeviceMcmId(c.device)) << c.device;
    EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
  }
}

// EffectiveRoot gives the calling thread root's file identity and leaves
// the process's effective user alone, which every thread of the daemon
// shares (the test runs it in a child that gave its effective user up).
TEST(StartdCpuTopologyTest, EffectiveRootChangesTheCallingThreadOnly) {
  // Only a root process can give up its effective user and still be able to take root's file
  // access back.
  if (getuid() != 0) GTEST_SKIP() << "needs a process running as root";
  KernelTopologyTree t;
  t.write("root-only", "x");
  ASSERT_TRUE(t.ok());
  std::string file = t.path("root-only");
  ASSERT_EQ(0, chmod(file.c_str(), 0600));
  // The statement runs in a child process, so the changed user cannot affect later tests. Exit
  // codes tell the failures apart: 2 the user could not be changed, 3 the guard changed the
  // process's effective user, 4 the file stayed closed under the guard, 5 it stayed open
  // afterwards.
  EXPECT_EXIT(
      {
        if (seteuid(65534) != 0) _exit(2);
        int code = 0;
        {
          EffectiveRoot root;
          if (geteuid() != 65534) code = 3;
          int fd = open(file.c_str(), O_RDONLY);
          if (fd < 0) code = 4;
          if (fd >= 0) close(fd);
        }
        int fd = open(file.c_str(), O_RDONLY);
        if (fd >= 0) {
          close(fd);
          // This replaces an earlier code, so 5 can stand in for a 3 or 4 found under the guard.
          code = 5;
        }
        _exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

// The managers read the real machine's kernel files (reading only; nothing
// switches SMT here).
TEST(StartdCpuTopologyTest, TheRealMachineIsReadWithoutWriting) {
  if (access("/sys/devices/system/cpu/cpu0/topology/core_id", F_OK) != 0)
    GTEST_SKIP() << "this host shows no CPU topology in /sys";
  InstallAllocators alloc;
  KernelRootGuard g("/");
  StartdMachine m("real-node");
  m.set_rset_support_type(RSET_MCM_AFFINITY);
  m.cpuManager()->evaluate();
  m.mcmManager()->evaluate();
  m.pcoreManager()->evaluate();
  int avail = m.cpuManager()->availCpusBArray().count();
  // The configured count includes CPUs that are offline, so it is an upper bound for the available
  // ones on any host, not an exact match.
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  EXPECT_GE(avail, 1);
  EXPECT_LE(avail, configured);
  // The machine hands out its core manager by a more general type; the cast reaches the Linux
  // class's own queries and must succeed before they are called.
  auto* cores = dynamic_cast<StartdLinuxPCoreManager*>(m.pcoreManager());
  ASSERT_NE(nullptr, cores);
  EXPECT_GE(cores->findNumCpus(), avail);
  SmtStateType state = cores->findSmtState();
  // The SMT state depends on the host, so only its range is checked, and then that
  // buildSmtOrigState() reports the same one.
  EXPECT_GE(state, SMT_DISABLED);
  EXPECT_LE(state, SMT_SMT2);
  SmtStateType built = SMT_NOT_SUPPORT;
  EXPECT_EQ(0, m.buildSmtOrigState(&built));
  EXPECT_EQ(state, built);
}

}  // namespace
