// The kernel-file readers of the machine record against fixture trees: load
// average, memory, large pages, paging rates and idle time, and files that
// are missing or malformed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <utmp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "StartdMachine.h"
#include "StartdProcFs.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {
// The figures are picked so that each reading can be told apart: 1536 kB is one and a half MB and
// shows the rounding, free swap differs from total swap, and 10 large pages of 2048 kB make an
// even 20 MB.
constexpr const char* kMeminfo =
    "MemTotal:        1536 kB\n"
    "MemFree:          512 kB\n"
    "Buffers:           10 kB\n"
    "SwapTotal:       4096 kB\n"
    "SwapFree:        2048 kB\n"
    "HugePages_Total:   10\n"
    "HugePages_Free:     4\n"
    "Hugepagesize:    2048 kB\n";

// A root directory of the test's own, handed to the reader in place of the real one. The
// directories are made up front because an output stream creates a file but not its parents; a
// file that a test does not write is therefore a missing file.
class Tree {
 public:
  Tree() {
    mkdir(dir.file("proc").c_str(), 0755);
    mkdir(dir.file("dev").c_str(), 0755);
    mkdir(dir.file("var").c_str(), 0755);
    // This has to follow "var", since mkdir makes one level at a time.
    mkdir(dir.file("var/run").c_str(), 0755);
  }
  // The stream is a temporary, so the text is flushed and the file closed when the statement ends,
  // before a reader can open it. Opening truncates, so a second write to the same name replaces
  // the content.
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir.file(rel)) << text; }
  string root() const { return string(dir.path().c_str()); }
  TempDir dir{"sdprocfs"};
};

// Sample times are passed in, which lets a test choose the distance between two samples without
// sleeping.
timeval at(int sec, int usec = 0) {
  timeval t{};
  t.tv_sec = sec;
  t.tv_usec = usec;
  return t;
}
}  // namespace

// A want of -1 stands for failure. Two numbers are not enough: "2.00 1.00" fails although its
// first field could be read.
TEST(StartdProcFsTest, LoadAverageTable) {
  struct Case {
    const char* text;  // nullptr: no file
    float want;
  } cases[] = {
      {"0.75 0.50 0.25 1/123 4567\n", 0.75f},
      {"2.00 1.00\n", -1},
      {"busy\n", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const auto& c : cases) {
    Tree t;
    // A null text leaves the file out altogether, while "" creates an empty one; these are
    // separate cases with the same answer.
    if (c.text) t.write("proc/loadavg", c.text);
    StartdProcFs p(t.root());
    EXPECT_FLOAT_EQ(c.want, p.get_linux_load_avg()) << (c.text ? c.text : "(missing)");
    if (c.want < 0) {
      EXPECT_FALSE(p.error().empty());
    }
  }
}

TEST(StartdProcFsTest, MemoryAndLargePagesFromMeminfo) {
  Tree t;
  t.write("proc/meminfo", kMeminfo);
  // The paging counters come from the "swap" line, here placed second so that the reader has to
  // pass over another line to find it.
  t.write("proc/stat", "cpu 1 2 3\nswap 100 200\n");
  StartdProcFs p(t.root());
  ASSERT_EQ(0, p.read_proc_fs_at(at(1000)));
  EXPECT_EQ(1536, p.calc_total_regular_real_mem());
  EXPECT_EQ(2, p.calc_total_config_real_mem());  // 1536 KB rounds up
  EXPECT_EQ(512, p.calc_free_real_mem());
  EXPECT_EQ(2048, p.calc_free_virt_mem());
  // The page size is in bytes: 2048 kB * 1024 = 2097152.
  EXPECT_EQ(2097152, p.calc_large_page_size());
  EXPECT_EQ(10, p.calc_large_page_count());
  EXPECT_EQ(4, p.calc_large_page_free());
  // In MB: 10 pages * 2048 kB = 20480 kB, which is 20 MB. The 4 free pages play no part.
  EXPECT_EQ(20, p.calc_total_large_page_real_mem());
  EXPECT_EQ(100u, p.newest().pages_paged_in);
  EXPECT_EQ(200u, p.newest().pages_paged_out);
}

// The limit lies at half a megabyte: 1535 kB is just under 1.5 MB and gives 1, 1536 kB is exactly
// 1.5 MB and gives 2. The files hold no more than a total and a "cpu" line, so the case also shows
// that absent fields do not fail the read.
TEST(StartdProcFsTest, ConfigRealMemoryRoundsHalvesUp) {
  struct Case {
    int kb;
    int mb;
  } cases[] = {{1535, 1}, {1536, 2}, {1024, 1}, {0, 0}};
  for (const auto& c : cases) {
    Tree t;
    t.write("proc/meminfo", "MemTotal: " + std::to_string(c.kb) + " kB\n");
    t.write("proc/stat", "cpu 1\n");
    StartdProcFs p(t.root());
    ASSERT_EQ(0, p.read_proc_fs_at(at(10)));
    EXPECT_EQ(c.mb, p.calc_total_config_real_mem()) << c.kb;
  }
}

// One file is broken per row and the other is good, yet every figure checked must be 0. In the
// last row MemTotal reads well as 2048 kB before MemFree fails, and the total is still 0: a failed
// sample gives out no partial values.
TEST(StartdProcFsTest, BrokenFilesLeaveTheSampleIncomplete) {
  struct Case {
    const char* name;
    const char* stat;     // nullptr: missing
    const char* meminfo;  // nullptr: missing
  } cases[] = {
      {"no stat", nullptr, kMeminfo},
      {"no meminfo", "swap 1 2\n", nullptr},
      {"short swap line", "swap 1\n", kMeminfo},
      {"malformed MemFree", "swap 1 2\n", "MemTotal: 2048 kB\nMemFree: lots\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    if (c.stat) t.write("proc/stat", c.stat);
    if (c.meminfo) t.write("proc/meminfo", c.meminfo);
    StartdProcFs p(t.root());
    EXPECT_EQ(-1, p.read_proc_fs_at(at(10))) << c.name;
    EXPECT_FALSE(p.error().empty()) << c.name;
    EXPECT_EQ(0, p.calc_total_regular_real_mem()) << c.name;
    EXPECT_EQ(0, p.calc_free_virt_mem()) << c.name;
    EXPECT_EQ(0, p.calc_large_page_size()) << c.name;
    // A record reset from such a sample stores the 16 MB floor.
    StartdMachine m("procfs-broken");
    // The sampler must be set before reset(), which takes the memory figures from it.
    m.setSampler(&p);
    m.reset();
    EXPECT_EQ(16, m.get_real_memory()) << c.name;
    EXPECT_EQ(16, m.get_total_real_memory()) << c.name;
  }
}

TEST(StartdProcFsTest, SamplesWithinHalfASecondAreReused) {
  Tree t;
  t.write("proc/meminfo", kMeminfo);
  t.write("proc/stat", "swap 100 200\n");
  StartdProcFs p(t.root());
  ASSERT_EQ(0, p.read_proc_fs_at(at(100)));
  // The file changes before the next call, so a fresh read would show up as 4096 in the total.
  t.write("proc/meminfo", "MemTotal: 4096 kB\n");
  ASSERT_EQ(0, p.read_proc_fs_at(at(100, 300000)));
  EXPECT_EQ(1536, p.calc_total_regular_real_mem());
  // The distance counts from the last sample really read, not from the last call: 100.6 - 100.0 is
  // 0.6 s and reads again, whereas 100.6 - 100.3 would be 0.3 s and reuse the old one.
  ASSERT_EQ(0, p.read_proc_fs_at(at(100, 600000)));
  EXPECT_EQ(4096, p.calc_total_regular_real_mem());
}

TEST(StartdProcFsTest, PagingRates) {
  Tree t;
  t.write("proc/meminfo", kMeminfo);
  t.write("proc/stat", "swap 100 200\n");
  StartdProcFs p(t.root());
  ASSERT_EQ(0, p.read_proc_fs_at(at(100)));
  EXPECT_EQ(0u, p.calc_pages_paged_in());  // first call
  EXPECT_EQ(0u, p.calc_pages_paged_out());
  t.write("proc/stat", "swap 300 260\n");
  // Two seconds after the first sample the rates are (300 - 100) / 2 = 100 pages in and (260 -
  // 200) / 2 = 30 pages out.
  ASSERT_EQ(0, p.read_proc_fs_at(at(102)));
  EXPECT_EQ(100u, p.calc_pages_paged_in());
  EXPECT_EQ(30u, p.calc_pages_paged_out());
  // A clock that went back gives all ones.
  ASSERT_EQ(0, p.read_proc_fs_at(at(50)));
  EXPECT_EQ(~0ULL, p.calc_pages_paged_in());

  // Without a "swap" line the counters stay 0, and so do the rates.
  Tree n;
  n.write("proc/meminfo", kMeminfo);
  n.write("proc/stat", "cpu 1 2 3\n");
  StartdProcFs q(n.root());
  ASSERT_EQ(0, q.read_proc_fs_at(at(10)));
  // The result is dropped because a first call gives 0 in any case; it is made so that the call
  // after the next sample computes a real rate.
  q.calc_pages_paged_in();
  ASSERT_EQ(0, q.read_proc_fs_at(at(12)));
  EXPECT_EQ(0u, q.calc_pages_paged_in());
}

TEST(StartdProcFsTest, IdleTimeOfTerminalsAndDevices) {
  Tree t;
  // A fixed time, with the files dated back from it, makes the idle times exact.
  const time_t now = 1000000;
  t.write("dev/pts1", "");
  t.write("dev/kbd", "");
  // Access and modification time are set alike, so the expected 300 s does not depend on which of
  // them is read.
  utimbuf times{now - 300, now - 300};
  utime(t.dir.file("dev/pts1").c_str(), &times);
  times = {now - 40, now - 40};
  utime(t.dir.file("dev/kbd").c_str(), &times);
  StartdProcFs p(t.root());
  EXPECT_EQ(300, p.ttyIdleTime("pts1", now));
  EXPECT_EQ(now, p.ttyIdleTime("missing", now));  // idle since the epoch
  EXPECT_EQ(-1, p.utmpIdleTime(now));              // no utmp file

  // One of the three records decides the answer. "kbd" was used 40 s ago and would win as the
  // smaller value if its LOGIN_PROCESS record counted; the third, whose line leads out of dev,
  // does not change the 300 either. Zeroing the array first leaves the unused bytes of the names
  // null.
  utmp recs[3]{};
  recs[0].ut_type = USER_PROCESS;
  strncpy(recs[0].ut_line, "pts1", sizeof recs[0].ut_line);
  recs[1].ut_type = LOGIN_PROCESS;
  strncpy(recs[1].ut_line, "kbd", sizeof recs[1].ut_line);
  recs[2].ut_type = USER_PROCESS;
  strncpy(recs[2].ut_line, "../etc/passwd", sizeof recs[2].ut_line);
  // The length is given explicitly because the raw records contain null bytes, at which a plain C
  // string would end.
  t.write("var/run/utmp", std::string(reinterpret_cast<const char*>(recs), sizeof recs));
  EXPECT_EQ(300, p.utmpIdleTime(now));

  // A truncated file: only whole records count.
  t.write("var/run/utmp", std::string(reinterpret_cast<const char*>(recs), sizeof recs[0] + 10));
  EXPECT_EQ(300, p.utmpIdleTime(now));

  // A file that opens but lists nobody gives the largest int, not the -1 of a file that is
  // missing.
  t.write("var/run/utmp", "");
  EXPECT_EQ(2147483647, p.utmpIdleTime(now));
}

TEST(StartdProcFsTest, UserIdleTimeTakesTheSmallest) {
  Tree t;
  // With no record in utmp the terminals report the largest int, so the machine's own bookkeeping
  // decides the minimum.
  t.write("var/run/utmp", "");
  StartdProcFs p(t.root());
  StartdMachine m("procfs-idle");
  m.setSampler(&p);
  time_t now = time(nullptr);
  m.user_idle = 86400;
  // The stored idle time grows by the time since this update. It is set to the present, so 86400
  // comes back nearly unchanged; the upper bounds leave 2 s for the real clock to move on during
  // the test.
  m.last_idle_update = static_cast<int>(now);
  int idle = m.userIdleTime();
  EXPECT_GE(idle, 86400);
  EXPECT_LE(idle, 86402);
  // An X event resets it to the time since the event.
  m.last_x_event = static_cast<int>(now) - 5;
  idle = m.userIdleTime();
  EXPECT_GE(idle, 5);
  EXPECT_LE(idle, 7);

  // Without a utmp file the bookkeeping stays as it was.
  StartdProcFs none(string(t.dir.file("nowhere").c_str()));
  m.setSampler(&none);
  int before = m.user_idle;
  EXPECT_EQ(2147483647, m.userIdleTime());
  EXPECT_EQ(before, m.user_idle);
}

// The idle time is asked for every pass: a missing utmp file is said once,
// and again only after the file could be read in between.
TEST(StartdProcFsTest, AMissingUtmpFileIsSaidOncePerStretch) {
  Tree t;
  t.write("var/run/utmp", "");
  StartdProcFs there(t.root());
  StartdProcFs none(string(t.dir.file("nowhere").c_str()));
  StartdMachine m("procfs-utmp");
  CaptureLog log(D_ALWAYS);
  // Counts the message in everything captured so far, so the expected figures in the table are
  // running totals and not counts per pass.
  auto said = [&] {
    std::string text = log.text();
    int n = 0;
    for (size_t p = text.find("fopen failure of /var/run/utmp\n"); p != std::string::npos;
         p = text.find("fopen failure of /var/run/utmp\n", p + 1))
      n++;
    return n;
  };
  // The fourth pass reads the file and says nothing, but it ends the stretch, so the fifth says
  // the message a second time. The two samplers are separate objects: what was already said must
  // be remembered outside them, across the change of sampler.
  struct Pass {
    StartdProcFs* sampler;
    int said_so_far;
  } passes[] = {{&none, 1}, {&none, 1}, {&none, 1}, {&there, 1}, {&none, 2}, {&none, 2}};
  for (size_t i = 0; i < sizeof passes / sizeof passes[0]; ++i) {
    m.setSampler(passes[i].sampler);
    int idle = m.userIdleTime();
    if (passes[i].sampler == &none) {
      EXPECT_EQ(2147483647, idle) << "pass " << i << ": the console counts as idle";
    }
    EXPECT_EQ(said(), passes[i].said_so_far) << "pass " << i;
  }
  EXPECT_NE(log.text().find("Cannot calculate user idle time\n"), std::string::npos) << log.text();
}
