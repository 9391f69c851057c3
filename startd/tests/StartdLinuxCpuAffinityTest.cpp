// The CPU affinity table over a scripted processor: entries per CPU or per
// package, the walk over the CPUs of the thread's own mask (holes, a CPU the
// kernel refuses, the mask put back), the package id from cpuid, and the
// reservation, pinning, freeing and recovery of entries. One case runs the
// build on this machine's own processor.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StartdLinuxCpuAffinity.h"
#include "util/testing/CaptureLog.h"

namespace {
// First vendor words as cpuid leaf 0 returns them in EBX. The log lines expected further down tie
// the first two to GenuineIntel and AuthenticAMD; the third stands for a vendor that getAPIC()
// does not support.
constexpr unsigned kGenu = 0x756e6547;
constexpr unsigned kAuth = 0x68747541;
constexpr unsigned kOther = 0x746e6543;

CpuMask maskOf(std::initializer_list<int> cpus) {
  CpuMask m;
  for (int c : cpus) m.set(c);
  return m;
}

// The CPUs set in a mask in ascending order, so that masks can be compared with plain lists
// whatever order their bits were set in.
std::vector<int> members(const CpuMask& m) {
  std::vector<int> out;
  for (int c = 0; c < CpuMask::kCpus; c++)
    if (m.isSet(c)) out.push_back(c);
  return out;
}

// A processor and kernel: the calling thread's mask, the CPUs the kernel
// lets it on, per-CPU APIC ids, and the masks of other processes.
class FakeCalls : public CpuAffinityCalls {
 public:
  // Starts with CPUs 0 to cpus-1 both in the thread's mask and allowed by the kernel, each with an
  // APIC id equal to its number. saved keeps the starting mask, by which setAffinity() recognises
  // the put-back; a test that changes own before a build must change saved with it.
  FakeCalls(int cpus, int nlogical_per_package, const char* mode_text) : nlogical(nlogical_per_package) {
    mode = mode_text;
    for (int c = 0; c < cpus; c++) {
      own.set(c);
      allowed.set(c);
      apic[c] = static_cast<unsigned>(c);
    }
    saved = own;
  }

  // Answers for the CPU the thread is on, taken as the highest one in own, so the APIC id follows
  // each pin made by the table's build. Leaf 1 carries that id in the top byte of EBX and the
  // logical count in the byte below: on CPU 5 with 4 logical CPUs, EBX is 0x05040800.
  void cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) override {
    regs[0] = 0xd;
    regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0) regs[1] = vendor;
    if (leaf == 1) regs[1] = (apic[own.highest()] << 24) | (static_cast<unsigned>(nlogical) << 16) | 0x800;
  }
  // Pid 0 means the calling thread, as in sched_getaffinity(). Any other pid must have been put in
  // processes by the test, or the call fails with ESRCH as for a process that is gone.
  int getAffinity(pid_t pid, CpuMask* mask) override {
    if (pid == 0) {
      if (fail_own_read) return fail(EPERM);
      *mask = own;
      return 0;
    }
    auto it = processes.find(pid);
    if (it == processes.end()) return fail(ESRCH);
    *mask = it->second;
    return 0;
  }
  // As the kernel: the mask is cut to the allowed CPUs, and nothing left is
  // refused.
  int setAffinity(pid_t pid, const CpuMask& mask) override {
    CpuMask cut;
    for (int c : members(mask))
      if (allowed.isSet(c) && !refused.count(c)) cut.set(c);
    if (pid == 0) {
      // The put-back is known only by its mask being equal to saved, before the cut. With a single
      // CPU in saved a pin would look the same, so fail_restore needs a mask of at least two CPUs.
      if (mask == saved && fail_restore) return fail(EPERM);
      if (cut.count() == 0) return fail(EINVAL);
      own = cut;
      // Moves to exactly one CPU are recorded in order, which shows the path of a build's walk
      // and, by the list's length, how many walks there were. Putting back a mask of several CPUs
      // leaves no trace here.
      if (cut.count() == 1) pinned.push_back(cut.highest());
      return 0;
    }
    auto it = processes.find(pid);
    if (it == processes.end()) return fail(ESRCH);
    if (cut.count() == 0) return fail(EINVAL);
    it->second = cut;
    return 0;
  }
  string exclusiveCpuMode() override { return string(mode.c_str()); }

  // Fails the way the C library's wrappers do, with errno set and -1 returned, since the table's
  // log lines print errno.
  static int fail(int e) {
    errno = e;
    return -1;
  }

  unsigned vendor = kGenu;
  int nlogical;
  std::string mode;
  CpuMask own, saved, allowed;
  // CPUs the kernel turns down although the thread's own mask contains them. A build meets such a
  // CPU in the middle of its walk, while a CPU missing from own is not visited at all.
  std::set<int> refused;
  std::map<int, unsigned> apic;
  std::map<pid_t, CpuMask> processes;
  std::vector<int> pinned;
  bool fail_own_read = false;
  bool fail_restore = false;
};

// One row of the table in a form that can be written as a literal and compared: logical CPU,
// package (-1 when unknown), holding process (0 when the entry is free) and the CPUs of its mask.
struct Entry {
  int lcpu, pcpu, pid;
  std::vector<int> cpus;
  bool operator==(const Entry& o) const {
    return lcpu == o.lcpu && pcpu == o.pcpu && pid == o.pid && cpus == o.cpus;
  }
};

// Lets gtest print the rows in words when a comparison of two tables fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << "{" << e.lcpu << "," << e.pcpu << "," << e.pid << ",[";
  for (int c : e.cpus) os << c << " ";
  return os << "]}";
}

// Copies the rows out, so a table taken before a call stays as it was and can be compared with one
// taken after it.
std::vector<Entry> table(StartdLinuxCpuAffinity& t) {
  std::vector<Entry> out;
  for (const auto& e : t.entries())
    out.push_back(
        {e.logical_cpu_id, e.physical_cpu_id, static_cast<int>(e.running_pid), members(e.current_mask)});
  return out;
}
}  // namespace

// With 4 logical CPUs per package the APIC id is shifted right by 2, so CPUs 0 to 3 fall in
// package 0 and CPUs 4 to 7 in package 1. An unknown vendor has no package id: per-CPU entries
// then carry -1, and per-package entries cannot be made at all. Without an affinity mode the
// entries exist, but the available count stays -1.
TEST(StartdLinuxCpuAffinityTest, EntriesPerCpuOrPerPackageByMode) {
  struct Case {
    const char* name;
    const char* mode;
    unsigned vendor;
    int cpus, available;
    std::vector<Entry> want;
  } cases[] = {
      {"two packages of 4, physical",
       "PHYSICAL",
       kGenu,
       2,
       2,
       {{0, 0, 0, {0, 1, 2, 3}}, {4, 1, 0, {4, 5, 6, 7}}}},
      {"logical",
       "LOGICAL",
       kAuth,
       8,
       8,
       {{0, 0, 0, {0}},
        {1, 0, 0, {1}},
        {2, 0, 0, {2}},
        {3, 0, 0, {3}},
        {4, 1, 0, {4}},
        {5, 1, 0, {5}},
        {6, 1, 0, {6}},
        {7, 1, 0, {7}}}},
      {"no affinity mode",
       "",
       kGenu,
       8,
       -1,
       {{0, 0, 0, {0}},
        {1, 0, 0, {1}},
        {2, 0, 0, {2}},
        {3, 0, 0, {3}},
        {4, 1, 0, {4}},
        {5, 1, 0, {5}},
        {6, 1, 0, {6}},
        {7, 1, 0, {7}}}},
      {"another vendor, physical", "PHYSICAL", kOther, -1, -1, {}},
      {"another vendor, logical",
       "LOGICAL",
       kOther,
       8,
       8,
       {{0, -1, 0, {0}},
        {1, -1, 0, {1}},
        {2, -1, 0, {2}},
        {3, -1, 0, {3}},
        {4, -1, 0, {4}},
        {5, -1, 0, {5}},
        {6, -1, 0, {6}},
        {7, -1, 0, {7}}}},
  };
  for (const auto& c : cases) {
    FakeCalls calls(8, 4, c.mode);
    calls.vendor = c.vendor;
    StartdLinuxCpuAffinity t(calls);
    EXPECT_EQ(t.cpuCount(), -1);
    t.initialize();
    EXPECT_EQ(table(t), c.want) << c.name;
    EXPECT_EQ(t.cpuCount(), c.cpus) << c.name;
    EXPECT_EQ(t.availableCpuCount(), c.available) << c.name;
    // The walk visits all the CPUs in ascending order in every case, even where it ends with no
    // entries.
    EXPECT_EQ(calls.pinned, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << c.name;
    EXPECT_EQ(calls.own, calls.saved) << c.name << ": the thread's mask is put back";
  }
}

TEST(StartdLinuxCpuAffinityTest, BuildWalksOnlyTheCpusOfTheThreadsOwnMask) {
  // CPUs 1, 3, 4 and 6 offline or outside the daemon's CPU set: the kernel
  // refuses them, so a walk over 0..n-1 would fail at CPU 1.
  struct Case {
    const char* mode;
    // In physical mode a package's entry takes the number of its first visited CPU: ids 5 and 7
    // shifted by 2 both give package 1, whose entry is therefore 5 with the mask {5, 7}.
    std::vector<Entry> want;
    // The text has the highest CPU on the left and CPU 0 on the right, so the mask {0, 2} ends in
    // 101.
    const char* mask_text;  // of the first entry: CPUs 8..0
  } cases[] = {
      {"LOGICAL", {{0, 0, 0, {0}}, {2, 0, 0, {2}}, {5, 1, 0, {5}}, {7, 1, 0, {7}}}, "000000001"},
      {"PHYSICAL", {{0, 0, 0, {0, 2}}, {5, 1, 0, {5, 7}}}, "000000101"},
  };
  for (const auto& c : cases) {
    FakeCalls calls(8, 4, c.mode);
    calls.own = calls.saved = calls.allowed = maskOf({0, 2, 5, 7});
    StartdLinuxCpuAffinity t(calls);
    t.initialize();
    EXPECT_EQ(table(t), c.want) << c.mode;
    EXPECT_EQ(t.cpuCount(), static_cast<int>(c.want.size()));
    EXPECT_EQ(t.availableCpuCount(), static_cast<int>(c.want.size()));
    EXPECT_EQ(calls.pinned, (std::vector<int>{0, 2, 5, 7}));
    EXPECT_EQ(calls.own, calls.saved);
    EXPECT_STREQ(t.printCpuMask(t.entries()[0].current_mask).c_str(), c.mask_text);
  }
}

// The two cases fail at different points. Refusing CPU 2 stops the walk after CPUs 0 and 1 with
// EINVAL; refusing the put-back fails with EPERM only after all four pins have worked. Either way
// the counts are -1 and the table is empty, and that -1 is what makes the next reservation build
// again.
TEST(StartdLinuxCpuAffinityTest, RefusedMoveLeavesNoTableAndTheNextReservationBuildsAgain) {
  struct Case {
    const char* name;
    bool refuse_cpu, refuse_restore;
  } cases[] = {{"a CPU refused", true, false}, {"the mask not put back", false, true}};
  for (const auto& c : cases) {
    CaptureLog log(D_ALWAYS);
    FakeCalls calls(4, 1, "LOGICAL");
    if (c.refuse_cpu) calls.refused.insert(2);
    calls.fail_restore = c.refuse_restore;
    StartdLinuxCpuAffinity t(calls);
    t.initialize();
    EXPECT_EQ(t.cpuCount(), -1) << c.name;
    EXPECT_EQ(t.availableCpuCount(), -1) << c.name;
    EXPECT_TRUE(t.entries().empty()) << c.name;
    if (c.refuse_cpu) {
      // Put back as far as the kernel lets it: without the refused CPU.
      EXPECT_EQ(calls.own, maskOf({0, 1, 3})) << c.name;
    }
    EXPECT_NE(
        log.text().find("AFNT : StartdLinuxCpuAffinity::initAffinityTable: sched_setaffinity() failed with "
                        "errno: " +
                        std::to_string(c.refuse_cpu ? EINVAL : EPERM) + "\n"),
        std::string::npos)
        << log.text();
    calls.refused.clear();
    calls.fail_restore = false;
    // A build walks the thread's current mask. Without this line the second one would find three
    // CPUs in the first case and only CPU 3 in the second, not the four expected below.
    calls.own = calls.saved;  // the thread was left on one CPU
    EXPECT_EQ(t.reserveCpu("n1.1.0"), 3) << c.name;
    EXPECT_EQ(t.cpuCount(), 4) << c.name;
    EXPECT_EQ(calls.own, calls.saved) << c.name;
  }
}

// The daemon exits with status 255 when its own mask cannot be read, unlike the failures above,
// after which it carries on without a table. EXPECT_EXIT runs the block in a child process, so the
// exit does not end the test program.
TEST(StartdLinuxCpuAffinityTest, UnreadableOwnMaskEndsTheDaemon) {
  EXPECT_EXIT(
      {
        FakeCalls calls(4, 1, "LOGICAL");
        calls.fail_own_read = true;
        StartdLinuxCpuAffinity t(calls);
        t.reserveCpu("n1.1.0");
      },
      ::testing::ExitedWithCode(255), "");
}

// The shift is the smallest one whose power of two is not below the logical count, and 0 for a
// count of 0 or 1. For 5 logical CPUs it is 3, as 4 < 5 <= 8, so 0xB7 >> 3 gives package 0x16. The
// mask is 0xff shifted left by the same amount and cut to 8 bits; counts above 128 need a shift of
// 8, which leaves nothing of the id.
TEST(StartdLinuxCpuAffinityTest, PackageIdShiftsTheApicIdByTheLogicalCount) {
  struct Case {
    int nlogical;
    int physical;
    const char* after;  // the line after the computation
  } cases[] = {
      {0, 0xB7, "PHY_ID_MASK is: 0xff; PHY_ID_SHIFT is 0x0"},
      {1, 0xB7, "PHY_ID_MASK is: 0xff; PHY_ID_SHIFT is 0x0"},
      {2, 0x5B, "PHY_ID_MASK is: 0xfe; PHY_ID_SHIFT is 0x1"},
      {3, 0x2D, "PHY_ID_MASK is: 0xfc; PHY_ID_SHIFT is 0x2"},
      {4, 0x2D, "PHY_ID_MASK is: 0xfc; PHY_ID_SHIFT is 0x2"},
      {5, 0x16, "PHY_ID_MASK is: 0xf8; PHY_ID_SHIFT is 0x3"},
      {128, 0x1, "PHY_ID_MASK is: 0x80; PHY_ID_SHIFT is 0x7"},
      {200, 0x0, "PHY_ID_MASK is: 0x0; PHY_ID_SHIFT is 0x8"},
      {255, 0x0, "PHY_ID_MASK is: 0x0; PHY_ID_SHIFT is 0x8"},
  };
  for (const auto& c : cases) {
    CaptureLog log(D_FULLDEBUG);
    // With a single CPU the fake always answers from apic[0], so the id set on the next line is
    // the one that gets shifted.
    FakeCalls calls(1, c.nlogical, "PHYSICAL");
    calls.apic[0] = 0xB7;
    StartdLinuxCpuAffinity t(calls);
    EXPECT_EQ(t.discoverPhysicalCpu(), c.physical) << c.nlogical;
    std::string text = log.text();
    char want[200];
    snprintf(want, sizeof want, "No. of logical Cpus is 0x%x; APIC is: 0xb7; %s\n",
             static_cast<unsigned>(c.nlogical), c.after);
    EXPECT_NE(text.find(want), std::string::npos) << text;
    EXPECT_NE(text.find("PHY_ID_MASK is: 0xff; PHY_ID_SHIFT is 0x0\n"), std::string::npos)
        << "the line before";
  }
}

TEST(StartdLinuxCpuAffinityTest, VendorDecidesWhetherThereIsAnApicId) {
  struct Case {
    unsigned vendor;
    int apic;
    const char* line;
  } cases[] = {
      {kAuth, 3, "This is an AuthenticAMD Processor. Registers EBX=0x68747541:EAX=0xd\n"},
      {kGenu, 3, "This is an GenuineIntel Processor. Registers EBX=0x756e6547:EAX=0xd\n"},
      {kOther, -1, "This is not a currently supported processor. Registers EBX=0x746e6543:EAX=0xd\n"},
  };
  for (const auto& c : cases) {
    CaptureLog log(D_FULLDEBUG);
    FakeCalls calls(4, 8, "LOGICAL");
    // The fake takes the APIC id from the highest CPU in own, hence the id 3 expected from the
    // supported vendors.
    calls.own = maskOf({3});
    calls.vendor = c.vendor;
    StartdLinuxCpuAffinity t(calls);
    // A start value that no case expects, so the 0 for the unsupported vendor proves that
    // getAPIC() wrote the count and did not just leave it alone.
    int nlogical = -5;
    EXPECT_EQ(t.getAPIC(&nlogical), c.apic);
    EXPECT_EQ(nlogical, c.apic < 0 ? 0 : 8);
    EXPECT_NE(log.text().find(std::string("AFNT : StartdLinuxCpuAffinity::getAPIC: ") + c.line),
              std::string::npos)
        << log.text();
    if (c.apic >= 0) {
      EXPECT_NE(log.text().find("nlogical_cpus: 0x8; apic_id is 0x3\n"), std::string::npos);
    }
  }
}

// reserveCpu() returns the CPUs left after the reservation. So 0 is a success that took the last
// one, and only a negative result means refused; a refusal leaves the count at 0. The first call
// also builds the table, as nothing calls initialize() here.
TEST(StartdLinuxCpuAffinityTest, ReservationsCountDownAndUp) {
  CaptureLog log(D_FULLDEBUG);
  FakeCalls calls(2, 1, "LOGICAL");
  StartdLinuxCpuAffinity t(calls);
  EXPECT_EQ(t.reserveCpu("n1.1.0"), 1);
  EXPECT_EQ(t.reserveCpu("n1.2.0"), 0);
  EXPECT_EQ(t.reserveCpu("n1.3.0"), -1);
  EXPECT_EQ(t.availableCpuCount(), 0);
  EXPECT_EQ(t.releaseCpu("n1.2.0"), 1);
  std::string text = log.text();
  for (const char* line : {
           "AFNT : StartdLinuxCpuAffinity::reserveCpu: Total Cpu Count is 2.\n",
           "AFNT : StartdLinuxCpuAffinity::reserveCpu: Available Cpu Count is 2.\n",
           "AFNT : StartdLinuxCpuAffinity::reserveCpu: CPU reserved for step n1.2.0. Available cpu count "
           "after "
           "reservation is 0\n",
           "AFNT : StartdLinuxCpuAffinity::releaseCpu: CPU reserved for step n1.2.0 has been released. "
           "Available CPU "
           "count is 1 after release.\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(calls.pinned.size(), 2u) << "built once";
}

TEST(StartdLinuxCpuAffinityTest, WithoutAnAffinityModeNothingIsReservedOrPinned) {
  FakeCalls calls(4, 1, "NONE");
  calls.processes[100] = calls.own;
  StartdLinuxCpuAffinity t(calls);
  EXPECT_EQ(t.setAffinity("n1.1.0", 100), -2) << "no table yet";
  EXPECT_EQ(t.reserveCpu("n1.1.0"), -1);
  EXPECT_EQ(t.entries().size(), 4u);
  EXPECT_EQ(t.availableCpuCount(), -1);
  EXPECT_EQ(t.reserveCpu("n1.1.0"), -1);
  // Two reservations so far, each walking the 4 CPUs.
  EXPECT_EQ(calls.pinned.size(), 8u) << "every reservation builds while there is no count";
  // The mode is asked for again by each build, so the change takes effect with the next
  // reservation: 4 CPUs less the one reserved leaves 3.
  calls.mode = "LOGICAL";
  EXPECT_EQ(t.reserveCpu("n1.1.0"), 3);
  calls.mode = "NONE";
  // setAffinity() looks at the mode itself too: although there is now a table and a reservation,
  // it returns -1 and pins nothing.
  EXPECT_EQ(t.setAffinity("n1.1.0", 100), -1);
  EXPECT_EQ(calls.processes[100], calls.own) << "the process is not touched";
}

TEST(StartdLinuxCpuAffinityTest, PinningTakesFreeEntriesAndGivesThemBack) {
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  FakeCalls calls(2, 2, "LOGICAL");
  // Each process starts with both CPUs in its mask, so a mask of one CPU later on can only come
  // from the pinning.
  for (pid_t p : {100, 101, 102, 200}) calls.processes[p] = calls.own;
  StartdLinuxCpuAffinity t(calls);
  ASSERT_EQ(t.reserveCpu("n1.1.0"), 1);
  ASSERT_EQ(t.reserveCpu("n1.2.0"), 0);

  EXPECT_EQ(t.setAffinity("n1.1.0", 100), 0);
  EXPECT_EQ(t.setAffinity("n1.2.0", 101), 0);
  EXPECT_EQ(members(calls.processes[100]), (std::vector<int>{0}));
  EXPECT_EQ(members(calls.processes[101]), (std::vector<int>{1}));
  EXPECT_EQ(table(t), (std::vector<Entry>{{0, 0, 100, {0}}, {1, 0, 101, {1}}}));
  EXPECT_EQ(t.availableCpuCount(), 0) << "pinning takes the reservation made before";
  EXPECT_NE(
      log.text().find("AFNT : StartdLinuxCpuAffinity::setAffinity: CPU affinity set for n1.2.0, pid 101; "
                      "Current mask is 010\n"),
      std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("     1         0       101    010\n"), std::string::npos) << log.text();

  // No entry free: the all-zero mask is refused and the count goes up.
  log.clear();
  EXPECT_EQ(t.setAffinity("n1.3.0", 102), -1);
  EXPECT_NE(
      log.text().find("AFNT : StartdLinuxCpuAffinity::setAffinity: Setting affinity using the mask 000\n"),
      std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("AFNT : StartdLinuxCpuAffinity::setAffinity: errno: 22 for n1.3.0, pid 102\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(t.availableCpuCount(), 1);
  EXPECT_EQ(table(t), (std::vector<Entry>{{0, 0, 100, {0}}, {1, 0, 101, {1}}}));

  // clearAffinity() finds the entry by its pid, frees it and returns the available count after
  // adding one, here 1 + 1 = 2.
  EXPECT_EQ(t.clearAffinity("n1.1.0", 100), 2);
  EXPECT_EQ(t.clearAffinity("n1.1.0", 100), -1) << "already freed";
  EXPECT_EQ(t.clearAffinity("n1.1.0", 555), -1);
  EXPECT_EQ(t.clearAffinity("n1.1.0", 0), -1) << "free entries are not held by 0";
  EXPECT_EQ(t.availableCpuCount(), 2) << "a failed clear changes no count";
  EXPECT_EQ(table(t), (std::vector<Entry>{{0, 0, 0, {0}}, {1, 0, 101, {1}}}));

  // The kernel refuses the process (gone): the entry and the reservation
  // come back.
  ASSERT_EQ(t.reserveCpu("n1.4.0"), 1);
  log.clear();
  EXPECT_EQ(t.setAffinity("n1.4.0", 999), -1);
  EXPECT_NE(log.text().find("AFNT : StartdLinuxCpuAffinity::setAffinity: errno: 3 for n1.4.0, pid 999\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(t.availableCpuCount(), 2);
  EXPECT_EQ(table(t), (std::vector<Entry>{{0, 0, 0, {0}}, {1, 0, 101, {1}}}));
  EXPECT_EQ(t.setAffinity("n1.4.0", 0), -1) << "pid 0 would pin the daemon's own thread";
  EXPECT_EQ(table(t)[0].pid, 0);
}

// Recovery looks for an entry whose mask equals the process's current one. Pid 300 on {2} gets
// entry 2 back; 301 on {1, 2} matches no single-CPU entry; 302 does not exist, which is logged
// with errno 3. The returned count stays 4 in all three cases.
TEST(StartdLinuxCpuAffinityTest, RecoveryGivesTheEntryWithTheProcesssMaskBack) {
  CaptureLog log(D_ALWAYS);
  FakeCalls calls(4, 2, "LOGICAL");
  calls.processes[300] = maskOf({2});
  calls.processes[301] = maskOf({1, 2});
  StartdLinuxCpuAffinity t(calls);
  t.initialize();
  struct Case {
    pid_t pid;
    int entry;  // -1: none
  } cases[] = {{300, 2}, {301, -1}, {302, -1}};
  for (const auto& c : cases) {
    auto before = table(t);
    EXPECT_EQ(t.recoverCpu("n1.1.0", c.pid), 4) << c.pid << ": the count is not changed";
    auto after = table(t);
    // The expected table is the old one with just this pid filled in, so a change to another row
    // fails the comparison too.
    if (c.entry >= 0) before[c.entry].pid = c.pid;
    EXPECT_EQ(after, before) << c.pid;
  }
  EXPECT_NE(
      log.text().find("AFNT : StartdLinuxCpuAffinity::getAffinity: sched_getaffinity() failed with errno: 3 "
                      "for n1.1.0, pid 302\n"),
      std::string::npos)
      << log.text();
}

TEST(StartdLinuxCpuAffinityTest, TableListingAndLockTraces) {
  CaptureLog log(D_FULLDEBUG | D_LOCKING);
  FakeCalls calls(2, 2, "PHYSICAL");
  StartdLinuxCpuAffinity t(calls);
  t.initialize();
  // Drops the lines of the build, so that those found below can only come from
  // showAffinityTable().
  log.clear();
  t.showAffinityTable("caller");
  std::string text = log.text();
  for (const char* line : {
           "caller: Current Linux Cpu Affinity Table:\n",
           " LCPU      PCPU      PID       MASK\n",
           "======    ======    ======    ======\n",
           "     0         0         0    011\n",
           "caller: Attempting to lock cpu affinity  table for read, value = 1\n",
           "caller: Got cpu affinity table read lock, value = 1\n",
           "caller: Releasing lock on cpu affinity table, value = 1\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  log.clear();
  t.releaseCpu("n1.1.0");
  text = log.text();
  // The printed lock value tells the two kinds apart: it stays 1 while the table is held for
  // reading and falls to 0 while it is held for writing.
  for (const char* line : {
           "AFNT : StartdLinuxCpuAffinity::releaseCpu: Attempting to lock cpu affinity table for write, "
           "value = 1\n",
           "AFNT : StartdLinuxCpuAffinity::releaseCpu: Got cpu affinity table write lock, value = 0\n",
           "AFNT : StartdLinuxCpuAffinity::releaseCpu: Releasing lock on cpu affinity table, value = 0\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// Eight threads compete for four CPUs, and the first reservations also race to build the table. A
// thread releases only what it was granted, so the count must end at 4, and four pins in total
// show that a single thread did the walk.
TEST(StartdLinuxCpuAffinityTest, ConcurrentReservationsNeverTakeMoreThanThereAre) {
  FakeCalls calls(4, 1, "LOGICAL");
  StartdLinuxCpuAffinity t(calls);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; k++) {
        if (t.reserveCpu("n1.1.0") >= 0) {
          granted++;
          t.releaseCpu("n1.1.0");
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_GT(granted.load(), 0);
  EXPECT_EQ(t.availableCpuCount(), 4);
  EXPECT_EQ(calls.pinned.size(), 4u) << "built once";
  // Now hold them all at once.
  std::atomic<int> held{0};
  threads.clear();
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      // Nothing is released in this round, so four of the eight threads must win in whatever order
      // they run.
      if (t.reserveCpu("n1.2.0") >= 0) held++;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(held.load(), 4);
  EXPECT_EQ(t.availableCpuCount(), 0);
}

namespace {
// This machine's processor and kernel, in "LOGICAL" mode.
class SystemLogical : public CpuAffinityCalls {
 public:
  void cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) override {
    CpuAffinityCalls::system().cpuid(leaf, subleaf, regs);
  }
  int getAffinity(pid_t pid, CpuMask* mask) override {
    return CpuAffinityCalls::system().getAffinity(pid, mask);
  }
  int setAffinity(pid_t pid, const CpuMask& mask) override {
    return CpuAffinityCalls::system().setAffinity(pid, mask);
  }
  // Fixes the mode, so the test does not depend on how the machine is configured; the other calls
  // go to the real processor and kernel.
  string exclusiveCpuMode() override { return string("LOGICAL"); }
};
}  // namespace

TEST(StartdLinuxCpuAffinityTest, BuildsOnThisMachineAndPutsTheMaskBack) {
  CpuMask before;
  // Read straight from the kernel and not through the calls object, so the check of the mask does
  // not rest on the code under test.
  ASSERT_EQ(sched_getaffinity(0, sizeof before.word, reinterpret_cast<cpu_set_t*>(before.word)), 0);
  SystemLogical calls;
  StartdLinuxCpuAffinity t(calls);
  t.initialize();
  CpuMask after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after.word, reinterpret_cast<cpu_set_t*>(after.word)), 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(t.cpuCount(), before.count());
  std::vector<int> cpus;
  for (const auto& e : t.entries()) {
    EXPECT_EQ(e.current_mask.count(), 1);
    cpus.push_back(e.logical_cpu_id);
  }
  // Compares with the mask the test was started with, not with 0 to n-1, so it also holds when the
  // test runs in a restricted CPU set.
  EXPECT_EQ(cpus, members(before));
}
