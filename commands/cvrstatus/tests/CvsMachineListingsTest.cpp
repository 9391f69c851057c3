/*
 * Prints hand-built machine, adapter and summary records through the listing functions and
 * compares the text captured at D_ALWAYS, mostly character for character. The printers depend on
 * process-wide state: the option flags, the widening flags, the column table dispRecs, the
 * resource manager names and cur_len. A test therefore sets its flags first, rebuilds the table
 * with init_default_disp_recs, and only then prints. The fixture resets flags and manager names
 * around the tests, while cur_len is saved and restored by the tests that change it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CvsGlobals.h"
#include "CvsMachineListings.h"
#include "util/testing/CaptureLog.h"

namespace {

// Left-aligns like a "%-W.Ws" conversion: longer text is cut and shorter text is filled with
// blanks, so pad("node1", 25) is the name and 20 blanks.
std::string pad(const std::string& s, int width) {
  std::string out = s.substr(0, static_cast<size_t>(width));
  out.resize(static_cast<size_t>(width), ' ');
  return out;
}
// Right-aligns without cutting. The text must not be longer than width, because the subtraction is
// unsigned: rpad("12", 4) asks for 4 - 2 = 2 blanks.
std::string rpad(const std::string& s, int width) {
  return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

// A short record with the given texts (owned by the fixture).
struct Short {
  Short() = default;
  ~Short() { FreeMachStatusShort(&rec); }
  // A copy would hold the same text pointers and both destructors would free them.
  Short(const Short&) = delete;
  Short& operator=(const Short&) = delete;
  MACH_STATUS_SHORT rec{};
};

// Gives each test default flags and default columns, and owns the records the test prints.
class CvsMachineListingsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_flags(); }
  void TearDown() override {
    reset_flags();
    ResourceManager = string();
    // Tests store a strdup'ed text here. Setting the pointer to null afterwards lets a later test
    // call free(activeResd) before it stores its own.
    free(activeResd);
    activeResd = nullptr;
  }
  // The flags are cleared before the table is rebuilt because the column widths follow from them.
  // In the other order the widths of the previous test would stay in dispRecs.
  static void reset_flags() {
    W_option = 0;
    T_option = 0;
    ShortFormat_wide = F_FORMAT_load_avg_large = F_FORMAT_virt_mem_64 = F_FORMAT_real_mem_64 =
        F_FORMAT_exe_disk_64 = 0;
    // Has to stay the last step here.
    init_default_disp_recs();
  }
  // Returns a record with both daemons available. The texts are strdup'ed because the record is
  // later freed with them; a null argument leaves that text null, which is how the missing-key
  // cases are made.
  MACH_STATUS_SHORT* record(const char* name, const char* arch = "x86_64", const char* opsys = "Linux") {
    // Each Short lives on the heap, so the pointers handed out earlier stay valid when the vector
    // grows.
    records_.emplace_back(new Short);
    MACH_STATUS_SHORT* r = &records_.back()->rec;
    r->name = name ? strdup(name) : nullptr;
    r->arch = arch ? strdup(arch) : nullptr;
    r->op_sys = opsys ? strdup(opsys) : nullptr;
    r->schedd_state = strdup("Avail");
    r->startd_state = strdup("Idle");
    r->schedd_avail = 1;
    r->startd_avail = 1;
    return r;
  }
  std::vector<std::unique_ptr<Short>> records_;
};

TEST_F(CvsMachineListingsTest, StandardListing) {
  MACH_STATUS_SHORT* r = record("node1");
  r->schedd_jobq = 12;
  r->jobs_scheduled = 3;
  r->load_avg = 1.234;
  r->kbd_idle = 77;
  CaptureLog log(D_ALWAYS);
  DisplayShortFormat(SHOW_HEADER, nullptr);
  DisplayShortFormat(SHOW_INFO, r);
  // Texts are left-aligned and the counts right-aligned. The load average is rounded to two
  // decimals and sits at the left of a five-wide column, so 1.234 shows as "1.23" and one blank.
  EXPECT_EQ(pad("Name", 25) + " Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    \n" + pad("node1", 25) +
                " Avail  " + rpad("12", 4) + " " + rpad("3", 3) + " Idle   1.23  " + rpad("77", 4) + " " +
                pad("x86_64", 9) + " " + pad("Linux", 9) + "\n",
            log.text());
}

// The standard InQ column is four wide, too narrow for the five digits of 12000, so the scan over
// the records has to ask for the wide layout.
TEST_F(CvsMachineListingsTest, LargeQueuesWidenInQAndAct) {
  MACH_STATUS_SHORT* r = record("node1");
  r->schedd_jobq = 12000;
  r->jobs_scheduled = 1500000;
  Set_ShortFormat_Flags(&r, 1);
  ASSERT_EQ(1, ShortFormat_wide);
  // The scan has only raised the flag; rebuilding the table brings the widths in line with it.
  init_default_disp_recs();
  EXPECT_EQ(6, dispRecs[DSP_STD_JOBS_INQ].width);
  EXPECT_EQ(6, dispRecs[DSP_STD_JOBS_DISPATCH].width);
  CaptureLog log(D_ALWAYS);
  DisplayShortFormat(SHOW_INFO, r);
  // Act is held at 999999.
  EXPECT_NE(std::string::npos, log.text().find(" " + rpad("12000", 6) + " 999999 "));
}

TEST_F(CvsMachineListingsTest, TopologyListingShowsTheSuperNode) {
  // Set before the rebuild, since the table is prepared for the listing that the option selects.
  T_option = 1;
  init_default_disp_recs();
  MACH_STATUS_SHORT* r = record("node1");
  r->supernode = 5;
  CaptureLog log(D_ALWAYS);
  DisplayShortFormat(SHOW_HEADER, nullptr);
  DisplayShortFormat(SHOW_INFO, r);
  EXPECT_EQ(pad("Name", 25) + " Startd Supenode\n" + pad("node1", 25) + " Idle   " + rpad("5", 8) + "\n",
            log.text());
}

TEST_F(CvsMachineListingsTest, FormatListReading) {
  // A word without a leading % ends the list and stays under the cursor for the caller, as "-x"
  // does. A duplicate or unknown category fails with a message, yet its word is consumed and its
  // code stored, with -1 for an unknown one. No words at all fails silently, while a first word
  // that is no category gives 0 with size 0.
  const struct {
    std::vector<const char*> words;
    int rc;
    int size;
    std::vector<int> codes;
    const char* message;  // nullptr: nothing printed
    int left;             // words the cursor has not passed
  } cases[] = {
      {{"%n", "%sca", "%cm"},
       0,
       3,
       {STATUS_MACHINE_NAME, STATUS_SCHEDD_AVAIL, STATUS_CUSTOM_METRIC},
       nullptr,
       0},
      {{"%n", "%l", "-x"}, 0, 2, {STATUS_MACHINE_NAME, STATUS_LOAD_AVERAGE}, nullptr, 1},
      {{"%n", "%n"}, -1, 2, {STATUS_MACHINE_NAME, STATUS_MACHINE_NAME}, "2512-293", 0},
      {{"%n", "%bogus"}, -1, 2, {STATUS_MACHINE_NAME, -1}, "2512-296", 0},
      {{"n", "%n"}, 0, 0, {}, nullptr, 2},
      {{}, -1, 0, {}, nullptr, 0},
  };
  for (const auto& c : cases) {
    // The empty case has no words[0] to name it by.
    SCOPED_TRACE(c.words.empty() ? "(empty)" : c.words[0]);
    std::vector<char*> argv;
    for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
    // The reader and the counting loop below both rely on this null to find the end.
    argv.push_back(nullptr);
    char** cursor = argv.data();
    int list[kMaxFormatCodes] = {};
    // No case expects -7, so a size that was never written shows up as a mismatch.
    int size = -7;
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(c.rc, GetUserFormatList(&cursor, list, &size));
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(std::vector<int>(list, list + size), c.codes);
    if (c.message)
      EXPECT_NE(std::string::npos, log.text().find(c.message)) << log.text();
    else
      EXPECT_EQ("", log.text());
    // Counts what is left from the cursor to the null: for {"%n", "%l", "-x"} the cursor rests on
    // "-x" and the count is 1.
    int left = 0;
    while (cursor[left]) ++left;
    EXPECT_EQ(c.left, left);
  }
}

TEST_F(CvsMachineListingsTest, LongFormatListStopsAtTheListEnd) {
  // 40 words: the list keeps 32 codes and the words beyond it touch nothing.
  std::vector<std::string> words;
  // There are 16 categories for 40 words, so they repeat from the 17th word on. The list is thus
  // both too long and full of duplicates, and the call returns -1.
  const char* cats[] = {"n", "sca", "sta", "scs", "sts", "inq", "act", "l",
                        "i", "o",   "a",   "v",   "d",   "m",   "cpu", "cm"};
  for (int i = 0; i < 40; ++i) words.push_back(std::string("%") + cats[i % 16]);
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so words must be complete before this loop: a
  // later push_back could move the strings.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  char** cursor = argv.data();
  // The guard lies directly behind the list, so a code written past the last slot would change a
  // guard value.
  struct {
    int list[kMaxFormatCodes];
    int guard[16];
  } storage;
  std::fill(std::begin(storage.guard), std::end(storage.guard), 12345);
  int size = 0;
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(-1, GetUserFormatList(&cursor, storage.list, &size));
  EXPECT_EQ(kMaxFormatCodes, size);
  EXPECT_EQ(nullptr, *cursor);  // every %-word was consumed
  for (int g : storage.guard) EXPECT_EQ(12345, g);
  // Slot 15 holds the last category and slot 16 starts again with the first, as 16 % 16 is 0.
  // Codes are thus stored in word order up to the end.
  EXPECT_EQ(STATUS_CUSTOM_METRIC, storage.list[15]);
  EXPECT_EQ(STATUS_MACHINE_NAME, storage.list[16]);
}

// Two of the three values outgrow their default columns. 3000000000 is above the largest 32-bit
// int, 2147483647, and 1500 switches the load average to exponent form. The negative memory is
// shown as -1 and keeps the column at 12.
TEST_F(CvsMachineListingsTest, UserFormatLoadAverageWidensAndUsesTheExponent) {
  MACH_STATUS_SHORT* r = record("node1");
  r->load_avg = 1500;
  r->virt_mem = 3000000000LL;
  r->real_mem = -5;
  // Must run before the table is rebuilt, which takes the widths from the flags set here.
  Set_F_FORMAT_Flags(&r, 1);
  init_default_disp_recs();
  EXPECT_EQ(11, dispRecs[DSP_CAT_LOAD_AVERAGE].width);
  EXPECT_EQ(20, dispRecs[DSP_CAT_VIRT_MEMORY].width);
  EXPECT_EQ(12, dispRecs[DSP_CAT_REAL_MEMORY].width);
  int list[] = {STATUS_MACHINE_NAME, STATUS_LOAD_AVERAGE, STATUS_VIRT_MEMORY, STATUS_REAL_MEMORY};
  CaptureLog log(D_ALWAYS);
  DisplayUser_F_Format(SHOW_HEADER, list, 4, nullptr);
  DisplayUser_F_Format(SHOW_INFO, list, 4, r);
  // Unlike the standard listing, this one left-aligns numbers too, hence pad and not rpad for the
  // values.
  EXPECT_EQ(pad("Name", 25) + " " + pad("LdAvg", 11) + " " + pad("FreeVMemory", 20) + " " +
                pad("Memory", 12) + "\n" + pad("node1", 25) + " " + pad("1.50e+03", 11) + " " +
                pad("3000000000", 20) + " " + pad("-1", 12) + "\n",
            log.text());
}

// An empty list still ends its header line, and a null list adds nothing, so the two calls
// together give one newline.
TEST_F(CvsMachineListingsTest, UserFormatEmptyListPrintsAnEmptyHeader) {
  int list[1] = {0};
  CaptureLog log(D_ALWAYS);
  DisplayUser_F_Format(SHOW_HEADER, list, 0, nullptr);
  DisplayUser_F_Format(SHOW_HEADER, nullptr, 0, nullptr);
  EXPECT_EQ("\n", log.text());
}

// Raw output joins the values with "!" and has no padding. Availability appears as the number 1,
// and a keyboard idle of 20000 is printed in full.
TEST_F(CvsMachineListingsTest, RawFormat) {
  MACH_STATUS_SHORT* r = record("a");
  int list[] = {STATUS_MACHINE_NAME, STATUS_SCHEDD_AVAIL, STATUS_SCHEDD_STATE};
  CaptureLog log(D_ALWAYS);
  DisplayUser_R_Format(list, 3, nullptr);  // no header line
  DisplayUser_R_Format(list, 3, r);
  r->load_avg = 1500;
  r->virt_mem = 5000000000LL;
  r->kbd_idle = 20000;
  // The text is freed before the pointer is cleared, as the fixture can only free what the record
  // still points to. The null then prints as an empty field and keeps its separators, so later
  // fields do not shift: "20000!!Idle".
  free(r->arch);
  r->arch = nullptr;
  int more[] = {STATUS_LOAD_AVERAGE, STATUS_VIRT_MEMORY, STATUS_KBDD_IDLE, STATUS_ARCHITECTURE,
                STATUS_STARTD_STATE};
  DisplayUser_R_Format(more, 5, r);
  EXPECT_EQ("a!1!Avail\n1.50e+03!5000000000!20000!!Idle\n", log.text());
}

// The narrow name column is 30 wide. An available machine shows 29 characters and "-"; an
// unavailable one gives up one more for the "#" mark, 28 + 1 + 1 = 30. With W_option the name is
// shown whole, 35 characters or 36 with the mark.
TEST_F(CvsMachineListingsTest, ResourceAndMcmListingsCutLongNames) {
  const std::string name35 = "abcdefghijklmnopqrstuvwxyz012345678";
  ASSERT_EQ(35u, name35.size());
  const struct {
    int w;
    int startd_avail;
    std::string shown;
  } cases[] = {
      {0, 1, name35.substr(0, 29) + "-"},
      {0, 0, name35.substr(0, 28) + "-#"},
      {1, 1, name35},
      {1, 0, name35 + "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Set before the rebuild below. The next case overwrites it and the fixture finally clears it.
    W_option = c.w;
    init_default_disp_recs();
    MACH_STATUS_SHORT* r = record(name35.c_str());
    r->startd_avail = c.startd_avail;
    r->consumable_res = strdup("ConsumableCpus(4)");
    r->mcms = strdup("             mcm0");
    CaptureLog log(D_ALWAYS);
    // The wide column takes its width from the names seen in a sizing pass, so that pass has to
    // come before the line is printed.
    if (c.w) DisplayMachineResourceFormat(SHOW_SIZING, r);
    DisplayMachineResourceFormat(SHOW_INFO, r);
    int width = c.w ? static_cast<int>(c.shown.size()) : 30;
    EXPECT_EQ(pad(c.shown, width) + " " + pad("ConsumableCpus(4)", 49) + "\n", log.text());
    // Drops the resource line so that the next comparison sees the MCM text alone.
    log.clear();
    DisplayMCMFormat(r);
    EXPECT_EQ(c.shown + "\n             mcm0\n", log.text());
  }
}

// A null record makes DisplayMCMFormat print its heading, whereas the resource listing selects
// heading and rule by its first argument.
TEST_F(CvsMachineListingsTest, ResourceAndMcmHeaders) {
  CaptureLog log(D_ALWAYS);
  DisplayMachineResourceFormat(SHOW_HEADER, nullptr);
  DisplayMachineResourceFormat(SHOW_SEPARATOR, nullptr);
  DisplayMCMFormat(nullptr);
  EXPECT_EQ(pad("Machine", 30) + " " + pad("Consumable Resource(Total)", 49) + "\n" + std::string(30, '-') +
                " " + std::string(49, '-') + "\n" + "Machine               MCM details \n" +
                "--------------------- -------------------------------------------------\n",
            log.text());
}

// The value of one "Key = value" line of the long listing, or "(absent)".
std::string long_value(const std::string& text, const std::string& key) {
  // A hit counts only at the start of the text or right after a newline, so a key that also occurs
  // inside another label or value is passed over.
  size_t at = text.find(key);
  while (at != std::string::npos && at != 0 && text[at - 1] != '\n') at = text.find(key, at + 1);
  if (at == std::string::npos) return "(absent)";
  size_t eq = text.find("= ", at);
  size_t end = text.find('\n', eq);
  // Skips the two characters of "= ". A field without a value gives the empty text, which stays
  // distinct from "(absent)" for a line that was not printed.
  return text.substr(eq + 2, end - eq - 2);
}

TEST_F(CvsMachineListingsTest, LongListing) {
  // A page size of zero or less is "undefined" and makes the memory 0 b, as does a negative count.
  // 16777216 is 16 * 1024 * 1024, shown as 16.000 mb, and four such pages make 64.000 mb.
  const struct {
    int64_t page_size;
    int64_t page_count;
    int hb_interval;
    int energy;
    const char* size_text;
    const char* memory_text;
    const char* hb_text;
    const char* freq_text;
  } cases[] = {
      {0, 10, 0, 0, "undefined", "0 b", "(absent)", "(absent)"},
      {-4096, 10, 0, 0, "undefined", "0 b", "(absent)", "(absent)"},
      {16777216, 4, 30, 1, "16.000 mb", "64.000 mb", "30", "2.40 GHZ"},
      {16777216, -3, 0, 0, "16.000 mb", "0 b", "(absent)", "(absent)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size_text);
    MACH_STATUS_LONG r{};
    r.name = strdup("node1");
    r.virt_mem = -3;
    r.large_page_size = c.page_size;
    r.large_page_count = c.page_count;
    r.adapter_heartbeat_interval = c.hb_interval;
    // Set in all cases although it is printed only together with an interval, so the cases without
    // an interval prove that the line is left out.
    r.adapter_heartbeat_retries = 5;
    r.energy_aware_enabled = c.energy;
    // Likewise set in all cases but shown only when energy_aware_enabled is 1: 2400000 / 1000000
    // gives 2.40 GHZ.
    r.current_power_frequency = 2400000;
    r.rset_sup_type = strdup("RSET_MCM_AFFINITY");
    r.mcms = strdup("mcm0");
    CaptureLog log(D_ALWAYS);
    DisplayLongFormat(&r);
    std::string text = log.text();
    // The label is filled to 20 characters, then come "= ", the five of the name and the newline:
    // 20 + 2 + 5 + 1 = 28.
    EXPECT_EQ("Name                = node1\n", text.substr(0, 28));
    EXPECT_EQ("", long_value(text, "Machine Group"));
    EXPECT_EQ("0 kb", long_value(text, "VirtualMemory"));
    EXPECT_EQ(c.size_text, long_value(text, "LargePageSize"));
    EXPECT_EQ(c.memory_text, long_value(text, "LargePageMemory"));
    EXPECT_EQ(c.hb_text, long_value(text, "AdapterHBInterval"));
    EXPECT_EQ(c.hb_interval ? "5" : "(absent)", long_value(text, "AdapterHBRetries"));
    EXPECT_EQ(c.freq_text, long_value(text, "Current Frequency"));
    EXPECT_EQ("mcm0", long_value(text, "Mcms"));
    // Releases the texts only; the record itself is on the stack.
    FreeMachStatusLong(&r);
  }
}

// A null record prints the rule of 79 signs. A null list is replaced by a sentence, and a list
// that ends in a newline gets one more, which leaves a blank line after each machine.
TEST_F(CvsMachineListingsTest, AdapterListing) {
  ADAPTER_STATUS_LONG none{strdup("node1"), nullptr};
  ADAPTER_STATUS_LONG some{strdup("node2"), strdup("en0(ethernet,eth0,10.0.0.1,)\n")};
  CaptureLog log(D_ALWAYS);
  DisplayAdapterLongFormat(nullptr);
  DisplayAdapterLongFormat(&none);
  DisplayAdapterLongFormat(&some);
  EXPECT_EQ(std::string(79, '=') + "\n" + "node1\nNo adapters are available.\n\n" +
                "node2\nen0(ethernet,eth0,10.0.0.1,)\n\n",
            log.text());
  FreeAdapterStatusLong(&none);
  FreeAdapterStatusLong(&some);
}

// A null-ended summary of the given machines.
struct Summary {
  struct Entry {
    const char* name;
    int submit_only;
    int present;
  };
  explicit Summary(std::vector<Entry> entries) {
    // calloc zeroes the extra slot, and that null is what ends the array for the printer and for
    // the release.
    array = static_cast<MACH_STATUS_SUMMARY**>(calloc(entries.size() + 1, sizeof(MACH_STATUS_SUMMARY*)));
    for (size_t i = 0; i < entries.size(); ++i) {
      array[i] = static_cast<MACH_STATUS_SUMMARY*>(calloc(1, sizeof(MACH_STATUS_SUMMARY)));
      array[i]->name = strdup(entries[i].name);
      array[i]->submit_only = entries[i].submit_only;
      array[i]->resd_present = entries[i].present;
    }
  }
  ~Summary() { FreeMachStatusSummary(array); }
  MACH_STATUS_SUMMARY** array;
};

// Submit-only machines are listed apart and are not counted as absent. Neither is the active
// resource manager: with a, b and rm1 all not present, the text speaks of 2 machines. One machine
// and several get different wording.
TEST_F(CvsMachineListingsTest, SummaryMessages) {
  const std::string rm = "The Resource Manager is defined on rm1\n\n";
  const std::string present = "All machines on the machine_list are present.\n";
  const struct {
    std::vector<Summary::Entry> entries;
    std::vector<const char*> non_admin;
    std::string expected;
  } cases[] = {
      {{{"a", 0, 1}, {"b", 0, 1}}, {}, rm + present},
      {{}, {}, rm + present},
      {{{"a", 0, 1}, {"b", 0, 0}}, {}, rm + "The following machine is absent\nb\n\n"},
      {{{"a", 0, 0}, {"b", 0, 0}, {"rm1", 0, 0}},
       {},
       rm + "The following 2 machines are marked absent\na\nb\n\n"},
      {{{"s", 1, 0}, {"a", 0, 1}}, {}, rm + "The following machine is marked SUBMIT_ONLY\ns\n\n" + present},
      {{{"s", 1, 0}, {"t", 1, 0}},
       {"x"},
       rm + "The following machines are marked SUBMIT_ONLY\ns\nt\n\n" + present +
           "\nThe following machine is present, but not on the machine_list.\nx\n"},
      {{{"a", 0, 1}},
       {"x", "y"},
       rm + present + "\nThe following 2 machines are present, but not on the machine_list.\nx\ny\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ResourceManager = string("rm1");
    // The previous case left its own copy here.
    free(activeResd);
    activeResd = strdup("rm1");
    Summary s(c.entries);
    Vector<string> non_admin(0, 5);
    for (const char* n : c.non_admin) non_admin.insert(string(n));
    CaptureLog log(D_ALWAYS);
    // The null second argument is the architecture summary, so no per-architecture lines or totals
    // come before the manager text.
    DisplaySummary(s.array, nullptr, non_admin, string("c1"), nullptr);
    EXPECT_EQ(c.expected, log.text());
  }
}

// The first entry, for machines without an architecture, has a count of 0 and prints no line. The
// totals add up the others: 3 + 1 machines, 7 + 1 jobs, 2 + 0 tasks.
TEST_F(CvsMachineListingsTest, SummaryCountsArchitecturesAndNamesTheAlternateManager) {
  ARCH_OPSYS_SUMMARY unknown{strdup("Unknown Arch"), 0, 0, 0};
  ARCH_OPSYS_SUMMARY x86{strdup("x86_64/Linux"), 3, 7, 2};
  ARCH_OPSYS_SUMMARY ppc{strdup("ppc64/AIX"), 1, 1, 0};
  ARCH_OPSYS_SUMMARY* ao[] = {&unknown, &x86, &ppc, nullptr};
  int saved = cur_len;
  // The number of entries in ao, including the first one but not the ending null. The fixture does
  // not reset this global, hence the saved value.
  cur_len = 3;
  ResourceManager = string("rm1");
  free(activeResd);
  activeResd = strdup("rm2");
  // rm2 is entered as not present but is the active manager, so the listing still reports all
  // machines as present.
  Summary s({{"rm2", 0, 0}});
  Vector<string> non_admin(0, 5);
  CaptureLog log(D_ALWAYS);
  DisplaySummary(s.array, ao, non_admin, string("c1"), nullptr);
  cur_len = saved;
  char line1[128], line2[128], total[128];
  snprintf(line1, sizeof line1, "%-22.22s  %5d machines  %5d  jobs  %5d  running tasks\n", "x86_64/Linux", 3,
           7, 2);
  snprintf(line2, sizeof line2, "%-22.22s  %5d machines  %5d  jobs  %5d  running tasks\n", "ppc64/AIX", 1, 1,
           0);
  snprintf(total, sizeof total, "Total Machines          %5d machines  %5d  jobs  %5d  running tasks\n", 4, 8,
           2);
  EXPECT_EQ(std::string(line1) + line2 + total + "\n" +
                "The Resource Manager is defined on rm1, but is unusable\n"
                "Alternate Resource Manager is serving from rm2\n\n"
                "All machines on the machine_list are present.\n",
            log.text());
  // The entries are on the stack and only their texts came from strdup, so just the texts are
  // freed.
  for (ARCH_OPSYS_SUMMARY* e : {&unknown, &x86, &ppc}) free(e->arch_opsys);
}

// The job sum INT_MAX + 5 and the task sum (INT_MAX - 1) + 3 do not fit an int. Both must stop at
// INT_MAX instead of turning negative, while the machine total is the plain 2 + 1.
TEST_F(CvsMachineListingsTest, SummaryTotalsBeyondAnIntAreHeldAtTheLargest) {
  ARCH_OPSYS_SUMMARY unknown{strdup("Unknown Arch"), 0, 0, 0};
  ARCH_OPSYS_SUMMARY a{strdup("a/os"), 2, INT_MAX, INT_MAX - 1};
  ARCH_OPSYS_SUMMARY b{strdup("b/os"), 1, 5, 3};
  ARCH_OPSYS_SUMMARY* ao[] = {&unknown, &a, &b, nullptr};
  int saved = cur_len;
  cur_len = 3;
  Summary s(std::vector<Summary::Entry>{});
  Vector<string> non_admin(0, 5);
  CaptureLog log(D_ALWAYS);
  DisplaySummary(s.array, ao, non_admin, string("c1"), nullptr);
  cur_len = saved;
  char total[128];
  snprintf(total, sizeof total, "Total Machines          %5d machines  %5d  jobs  %5d  running tasks\n", 3,
           INT_MAX, INT_MAX);
  EXPECT_NE(log.text().find(total), std::string::npos) << log.text();
  for (ARCH_OPSYS_SUMMARY* e : {&unknown, &a, &b}) free(e->arch_opsys);
}

// std::sort has undefined behaviour when its comparison is inconsistent, so missing keys need a
// fixed place. The order goes by architecture, then system, then name.
TEST_F(CvsMachineListingsTest, NameCompIsAStrictWeakOrder) {
  std::vector<MACH_STATUS_SHORT*> rs = {
      record("n3", "x86", "Linux"),    record("n1", nullptr, "Linux"), record("n2", "", "Linux"),
      record(nullptr, "x86", "Linux"), record("n0", "x86", nullptr),   record("n4", "ppc", "AIX"),
  };
  // A missing key is the empty text: it is compared, not skipped.
  EXPECT_TRUE(Name_Comp(rs[1], rs[2]));  // "", n1 < "", n2
  EXPECT_FALSE(Name_Comp(rs[2], rs[1]));
  EXPECT_TRUE(Name_Comp(rs[4], rs[0]));  // x86/"" < x86/Linux
  EXPECT_TRUE(Name_Comp(rs[3], rs[0]));  // no name < n3
  // Checks that no record sorts before itself and that no pair sorts before each other both ways.
  for (MACH_STATUS_SHORT* a : rs) {
    EXPECT_FALSE(Name_Comp(a, a));
    for (MACH_STATUS_SHORT* b : rs) EXPECT_FALSE(Name_Comp(a, b) && Name_Comp(b, a));
  }
  std::sort(rs.begin(), rs.end(), Name_Comp);
  std::vector<std::string> order;
  for (MACH_STATUS_SHORT* r : rs) order.push_back(r->name ? r->name : "(none)");
  // The two without an architecture come first, by name, then ppc. Among the x86 records the one
  // without a system leads, and the one without a name precedes n3.
  EXPECT_EQ((std::vector<std::string>{"n1", "n2", "n4", "n0", "(none)", "n3"}), order);
}

}  // namespace
