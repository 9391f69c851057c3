/*
 * Fills status records from machines built in memory and checks the numbers, texts and lists that
 * come out, along with the small conversion functions behind them. Most tests set fields on a
 * machine, build a short or long record through a wrapper that frees it, and compare. The summary
 * tests work on null-ended arrays that grow as entries are added. They also share process-wide
 * state, namely the machine registry, the configured machine names and cur_len, so they need
 * cleaning up after each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CvsGlobals.h"
#include "CvsMachineRecords.h"
#include "config/ConfiguredMachines.h"
#include "config/CvAdapter.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvRegion.h"
#include "config/CvRunclass.h"
#include "config/CvRunpolicy.h"
#include "net/Machine.h"
#include "util/Ref.h"

namespace {

// Creates the machine directly, so every call gives a new object even for a repeated name.
// Machines that must be found by name come from CvsSummaryTest::registered instead.
Ref<CvMachine> make_machine(const char* name) {
  return Ref<CvMachine>(new CvMachine(name), "test");
}

// With "en0" and "eth0" the adapter is later listed as "en0(ethernet,eth0,", its address and ",)".
void add_adapter(CvMachine& m, const char* name, const char* ifname, const char* addr) {
  auto* a = new CvAdapter;
  a->setMyName(string(name));
  a->set_interface_name(string(ifname));
  a->set_network_type(string("ethernet"));
  a->set_interface_address(AfInet, string(addr));
  // insert_last wants a cursor to work with; its value is not used afterwards.
  ContextList<CvAdapter>::cursor_t c = nullptr;
  m.adapterList().insert_last(a, c);
}

// Ties CreateMachStatusShort to its matching free, so the texts are released even when an
// assertion leaves the test early.
struct ShortRecord {
  explicit ShortRecord(CvMachine* m, const char* cluster = "c1") {
    CreateMachStatusShort(m, &rec, string(cluster));
  }
  ~ShortRecord() { FreeMachStatusShort(&rec); }
  // Zeroed before the constructor body runs. That matters because building a record frees the
  // texts it already holds, and here there must be none.
  MACH_STATUS_SHORT rec{};
};

struct LongRecord {
  // The region is optional; without one the heartbeat fields stay 0.
  LongRecord(CvMachine* m, CvRegion* region = nullptr) {
    CreateMachStatusLong(m, &rec, string("c1"), nullptr, region, nullptr);
  }
  ~LongRecord() { FreeMachStatusLong(&rec); }
  MACH_STATUS_LONG rec{};
};

// Only state 7 makes the daemon unavailable. Numbers without a word of their own, such as 42 and
// -1, read as "Unknown" and still count as available.
TEST(CvsMachineRecordsTest, ScheddStateWordsAndAvailability) {
  const struct {
    int state;
    const char* word;
    int avail;
  } cases[] = {{0, "Avail", 1},    {1, "Drained", 1}, {2, "Draining", 1}, {3, "Flushed", 1},
               {4, "Flushing", 1}, {5, "Unknown", 1}, {6, "Unknown", 1},  {7, "Down", 0},
               {42, "Unknown", 1}, {-1, "Unknown", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto m = make_machine("node1");
    m->set_schedd_state(c.state);
    ShortRecord s(m.get());
    EXPECT_STREQ(c.word, s.rec.schedd_state);
    EXPECT_EQ(c.avail, s.rec.schedd_avail);
    // The short and the long record are filled by separate functions, which must agree on word and
    // availability.
    LongRecord l(m.get());
    EXPECT_STREQ(c.word, l.rec.schedd_state);
    EXPECT_EQ(c.avail, l.rec.schedd_avail);
  }
}

// Values out of range are limited when the record is built: a load of -3.5 becomes 0 and an idle
// time of 20000 becomes 9999.
TEST(CvsMachineRecordsTest, ShortRecordClampsAndCopies) {
  auto m = make_machine("node1");
  m->set_load_average(-3.5);
  m->set_keyboard_idle(20000);
  m->set_startd_state(string("Down"));
  m->set_architecture(string("x86_64"));
  m->set_opsys(string("Linux"));
  // Each count is limited before it is added: 0 + 2 + 3 + 1 = 6. Limiting only the sum would give
  // 2.
  m->set_int(CV_VarScheddPending, -4);
  m->set_int(CV_VarScheddStarting, 2);
  m->set_int(CV_VarScheddRunning, 3);
  m->set_int(CV_VarScheddRemovePending, 1);
  // Larger than 32 bits can hold, so a narrowing anywhere on the way to virt_mem would show.
  m->set_swap_space(5000000000L);
  m->set_cpus(8);
  m->set_super_node(4);
  ShortRecord s(m.get(), "clusterA");
  EXPECT_STREQ("node1", s.rec.name);
  EXPECT_EQ(0.0, s.rec.load_avg);
  EXPECT_EQ(9999, s.rec.kbd_idle);
  EXPECT_EQ(0, s.rec.startd_avail);
  EXPECT_STREQ("Down", s.rec.startd_state);
  EXPECT_EQ(6, s.rec.jobs_scheduled);  // the negative count is taken as 0
  EXPECT_EQ(5000000000LL, s.rec.virt_mem);
  EXPECT_EQ(8, s.rec.cpus);
  EXPECT_EQ(4, s.rec.supernode);
  EXPECT_STREQ("clusterA", s.rec.cluster_name);
  EXPECT_EQ(nullptr, s.rec.consumable_res);
  EXPECT_EQ(nullptr, s.rec.mcms);

  // A second build replaces the texts (the old ones are freed).
  m->set_startd_state(string("Idle"));
  CreateMachStatusShort(m.get(), &s.rec, string("clusterB"));
  EXPECT_EQ(1, s.rec.startd_avail);
  EXPECT_STREQ("Idle", s.rec.startd_state);
  EXPECT_STREQ("clusterB", s.rec.cluster_name);
}

TEST(CvsMachineRecordsTest, TextsAreEscapedForTheTerminal) {
  auto m = make_machine("node1");
  // An escape byte begins a terminal control sequence; this one would clear the screen of whoever
  // runs the listing.
  m->set_architecture(string("x86\x1b[2J"));
  ShortRecord s(m.get());
  // Asks only that the raw byte is gone, not what stands in its place.
  EXPECT_EQ(nullptr, strchr(s.rec.arch, '\x1b'));
}

TEST(CvsMachineRecordsTest, StateAbbreviations) {
  // The lookup ignores case, as "running" and "IDLE" show. No result is longer than six
  // characters, the width of the state columns. Null, empty and unlisted texts give the same
  // placeholder, written with \? so that no trigraph can form.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {nullptr, "(\?\?\?)"},  {"Avail", "Avail"},     {"running", "Run"},        {"Busy", "Busy"},
      {"Suspend", "Suspnd"},  {"Killed", "Kill"},     {"Checkpointing", "Ckpt"}, {"IDLE", "Idle"},
      {"Down", "Down"},       {"None", "None"},       {"Flush", "Flush"},        {"Drained", "Drned"},
      {"Draining", "Drning"}, {"Reserved", "Resrvd"}, {"Other", "(\?\?\?)"},     {"", "(\?\?\?)"}};
  for (const auto& c : cases) EXPECT_STREQ(c.shown, ShortenState(c.text)) << (c.text ? c.text : "(null)");
}

TEST(CvsMachineRecordsTest, NumberFunctions) {
  // p_imax keeps a value between 0 and the limit. z_imax turns a negative into -1, so it stays
  // visible as unknown and is not mistaken for zero.
  EXPECT_EQ(0, p_imax(-5, 10));
  EXPECT_EQ(7, p_imax(7, 10));
  EXPECT_EQ(10, p_imax(12, 10));
  EXPECT_EQ(-1, z_imax(-5, 10));
  EXPECT_EQ(10, z_imax(12, 10));
  EXPECT_EQ(-1, z_imax64(-1, 10));
  // The limit itself must pass through unchanged at the top of the 64-bit range.
  EXPECT_EQ(INT64_MAX, z_imax64(INT64_MAX, INT64_MAX));
  EXPECT_EQ(0.0, p_dmax(-0.5, 1.0));
  EXPECT_EQ(99999.0, p_dmax(123456.0, 99999.0));
  // The number of decimals falls as the value grows, which keeps the text short. The pairs sit on
  // both sides of each switch: 99.98 keeps two and 99.99 one, 999.8 keeps one and 999.9 none.
  const struct {
    double d;
    const char* fmt;
  } decs[] = {{0.5, "%.2f"},   {99.98, "%.2f"}, {99.99, "%.1f"},
              {999.8, "%.1f"}, {999.9, "%.0f"}, {1500, "%.0f"}};
  for (const auto& c : decs) EXPECT_STREQ(c.fmt, p_ndec(c.d)) << c.d;
  EXPECT_STREQ("3.14", DoubleToChar(3.14159));
  EXPECT_STREQ("-2.50", DoubleToChar(-2.5));
  // The value is held at 1e25, which bounds the length of the text. The odd digits are those of
  // the double nearest to 1e25.
  EXPECT_STREQ("10000000000000000905969664.00", DoubleToChar(1e30));
}

TEST(CvsMachineRecordsTest, TruncateString) {
  // The count leaves out the ending null, so the buffer needs one byte more than the count: 3
  // characters of "abcdef" take 4 bytes.
  char buf[8];
  EXPECT_EQ(buf, truncate_string(buf, "abcdef", 3));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(buf, truncate_string(buf, "ab", 5));
  EXPECT_STREQ("ab", buf);
  // Puts a text in the buffer so that the next check can tell an emptied buffer from an untouched
  // one. A null source or a zero count returns null but still leaves an empty text behind.
  strcpy(buf, "x");
  EXPECT_EQ(nullptr, truncate_string(buf, nullptr, 3));
  EXPECT_STREQ("", buf);
  strcpy(buf, "x");
  EXPECT_EQ(nullptr, truncate_string(buf, "abc", 0));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(nullptr, truncate_string(nullptr, "abc", 2));
}

TEST(CvsMachineRecordsTest, VectorStringToChar3JoinsAndStopsBeforeTheBufferEnd) {
  EXPECT_EQ(nullptr, VectorStringToChar3(nullptr, 1));
  Vector<string> v(0, 5);
  v.insert(string("a"));
  v.insert(string("b"));
  // The joined text belongs to the caller, who releases it with free.
  char* plain = VectorStringToChar3(&v, 0);
  EXPECT_STREQ("ab", plain);
  free(plain);
  char* delimited = VectorStringToChar3(&v, 1);
  // The separator is a newline and 22 blanks, which lines up the next item under the values of the
  // long listing: a label of 20 characters and "= ".
  EXPECT_EQ("a\n" + std::string(22, ' ') + "b", std::string(delimited));
  free(delimited);

  Vector<string> big(0, 5);
  big.insert(string(std::string(5000, 'x').c_str()));
  // 5000 + 3190 reaches the most characters the result takes, so the single "z" that follows is
  // left out whole.
  big.insert(string(std::string(3190, 'y').c_str()));  // exactly 8190 in all
  big.insert(string("z"));
  char* joined = VectorStringToChar3(&big, 0);
  EXPECT_EQ(8190u, strlen(joined));
  EXPECT_EQ(nullptr, strchr(joined, 'z'));
  free(joined);
}

TEST(CvsMachineRecordsTest, LongRecordFromTheRunPolicy) {
  auto m = make_machine("node1");
  // Needed for any class to be listed; the end of the test turns it off to show that.
  m->set_startd_runs_here(1);
  auto p = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
  p->set_max_tasks_per_machine(3);
  // A negative maximum means no limit and is reported as INT_MAX.
  p->set_dstg_max_tasks_per_machine(-1);
  p->set_prestarted_starters(2);
  p->set_expression(CV_VarRunpolicyStartExpr, string("LoadAvg < 2"));
  p->set_expression(CV_VarRunpolicyKillExpr, string("T_Night"));
  auto big = Ref<CvRunclass>(new CvRunclass(string("big"), 8), "test");
  auto none = Ref<CvRunclass>(new CvRunclass(string("none"), 0), "test");
  auto small = Ref<CvRunclass>(new CvRunclass(string("small"), 1), "test");
  big->append_running_step(string("s1.1.0"));
  big->append_running_step(string("s1.2.0"));
  // This step also runs in the class "big". Each step is listed once, at its first place, so four
  // appended steps give three ids.
  small->append_running_step(string("s1.1.0"));
  small->append_running_step(string("s1.3.0"));
  // The order of these calls is the order of the classes and step ids in the record.
  p->append_runclass_list(big.get());
  p->append_runclass_list(none.get());
  p->append_runclass_list(small.get());
  m->setCurrentRunpolicy(p.get());

  {
    // Expressions the policy does not set stay null and are not empty texts. In the class list, 8
    // is cut to the policy's 3 and 1 stays as it is.
    LongRecord l(m.get());
    EXPECT_STREQ("LoadAvg < 2", l.rec.start_expr);
    EXPECT_EQ(nullptr, l.rec.suspend_expr);
    EXPECT_STREQ("T_Night", l.rec.kill_expr);
    EXPECT_EQ(nullptr, l.rec.machine_mode);
    EXPECT_EQ(3, l.rec.max_tasks);
    EXPECT_EQ(INT_MAX, l.rec.max_dstg_tasks);
    EXPECT_EQ(2, l.rec.prestarted_starters);
    // The class limit is the policy's maximum; a class of 0 is left out.
    EXPECT_STREQ("big(3) small(1) ", l.rec.config_classes);
    EXPECT_STREQ("s1.1.0 s1.2.0 s1.3.0", l.rec.step_ids);
  }
  // A machine that runs no execution daemon lists no class.
  m->set_startd_runs_here(0);
  LongRecord idle(m.get());
  EXPECT_STREQ("", idle.rec.config_classes);
}

// Without a policy the task limit comes from the machine's own max_starters. The expressions are
// null, while the class and step lists are empty texts, so a reader must handle both forms.
TEST(CvsMachineRecordsTest, LongRecordWithoutRunPolicy) {
  auto m = make_machine("node1");
  m->set_max_starters(4);
  LongRecord l(m.get());
  for (char* e : {l.rec.start_expr, l.rec.suspend_expr, l.rec.continue_expr, l.rec.vacate_expr,
                  l.rec.kill_expr, l.rec.machine_mode})
    EXPECT_EQ(nullptr, e);
  EXPECT_EQ(4, l.rec.max_tasks);
  EXPECT_STREQ("", l.rec.config_classes);
  EXPECT_STREQ("", l.rec.step_ids);
}

TEST(CvsMachineRecordsTest, LongRecordMachineFields) {
  auto m = make_machine("node1");
  m->set_super_node(3);
  // A part set to -1 is left out of topology_group, and the others are written with three digits:
  // "supernode_003,shuffle_012".
  m->set_super_segment(-1);
  m->set_shuffle_exchange_segment(12);
  m->set_sector(-1);
  m->set_smt_state(SMT_SMT2);
  m->set_rset_support_type(RSET_CONS_CPUS);
  m->set_energy_aware_enabled(1);
  m->set_power_frequency(2400000);
  Vector<int> freqs(0, 5);
  freqs.insert(2400000);
  // Frequencies are joined with commas and no trailing one, while each pool number is followed by
  // a blank, giving "1 7 ".
  freqs.insert(1800000);
  m->set_supported_freqs(freqs);
  Vector<int> pools(0, 5);
  pools.insert(1);
  pools.insert(7);
  m->set_pool_list(pools);
  m->set_string(CV_VarMachineMachineGroup, string("mg1"));
  m->setMyRegion(string("east"));
  // Kept on the machine but reported as 0, because the state set below is "Down".
  m->set_startd_configtime(1234);
  m->set_master_node_exclusive(1);
  m->set_startd_state(string("Down"));
  // The heartbeat values come from the region passed to the builder. The name given to setMyRegion
  // fills only the text, so the later records built without a region show 0 for the same machine.
  CvRegion region;
  region.set_adapterHeartbeatInterval(30);
  region.set_adapterHeartbeatRetries(4);
  LongRecord l(m.get(), &region);
  EXPECT_STREQ("supernode_003,shuffle_012", l.rec.topology_group);
  EXPECT_STREQ("Enabled", l.rec.smt_state);
  EXPECT_STREQ("RSET_CONS_CPUS", l.rec.rset_sup_type);
  EXPECT_EQ(nullptr, l.rec.mcms);
  EXPECT_EQ(1, l.rec.energy_aware_enabled);
  EXPECT_EQ(2400000, l.rec.current_power_frequency);
  EXPECT_STREQ("2.40 GHZ,1.80 GHZ", l.rec.supported_power_frequency);
  EXPECT_STREQ("1 7 ", l.rec.pool_list);
  EXPECT_STREQ("mg1", l.rec.machine_group);
  EXPECT_STREQ("", l.rec.island);
  EXPECT_STREQ("east", l.rec.region);
  EXPECT_EQ(30, l.rec.adapter_heartbeat_interval);
  EXPECT_EQ(4, l.rec.adapter_heartbeat_retries);
  EXPECT_EQ(0, l.rec.config_time_stamp);  // the execution daemon is down
  EXPECT_EQ(1.0, l.rec.master_mach_prio);
  EXPECT_EQ(-1, l.rec.dependent_notrun);

  // A value outside the known ones, such as 9, falls back to "Not Supported".
  const struct {
    int smt;
    const char* word;
  } smt[] = {{SMT_DISABLED, "Disabled"},
             {SMT_ENABLED, "Enabled"},
             {SMT_NOT_SUPPORT, "Not Supported"},
             {9, "Not Supported"}};
  for (const auto& c : smt) {
    m->set_smt_state(c.smt);
    LongRecord r(m.get());
    EXPECT_STREQ(c.word, r.rec.smt_state);
    EXPECT_EQ(0, r.rec.adapter_heartbeat_interval);  // no region given
  }
}

// The two identical en0 adapters give one entry in both lists. They differ on the adapter without
// a name, which the adapter record skips and the long record keeps.
TEST(CvsMachineRecordsTest, AdapterListsKeepOneEntryPerText) {
  auto m = make_machine("node1");
  add_adapter(*m, "en0", "eth0", "10.0.0.1");
  add_adapter(*m, "en0", "eth0", "10.0.0.1");
  add_adapter(*m, "", "eth9", "10.0.0.9");
  add_adapter(*m, "en1", "eth1", "10.0.0.2");
  // Starts zeroed for the same reason as the record wrappers.
  ADAPTER_STATUS_LONG a{};
  CreateAdapterStatusLong(m.get(), &a);
  EXPECT_STREQ("node1", a.name);
  EXPECT_STREQ("en0(ethernet,eth0,10.0.0.1,)\nen1(ethernet,eth1,10.0.0.2,)\n", a.adapter_list);
  FreeAdapterStatusLong(&a);

  LongRecord l(m.get());
  // In the long record the newline and blanks stand between the entries, with none after the last.
  // In the adapter record each entry ends in its own newline.
  std::string expected = "en0(ethernet,eth0,10.0.0.1,)\n" + std::string(22, ' ') +
                         "(ethernet,eth9,10.0.0.9,)\n" + std::string(22, ' ') +
                         "en1(ethernet,eth1,10.0.0.2,)";
  EXPECT_EQ(expected, std::string(l.rec.adapter_list));
  EXPECT_EQ(0, isMachineHasIBswitchAdapters(m.get()));
  EXPECT_EQ(0, MachineHasAggregateAdapter(m.get()));
  EXPECT_EQ(0, MachineHasAggregateAdapter(nullptr));
}

TEST(CvsMachineRecordsTest, ConnectivityMergesNetworksOfOneId) {
  // Entries with the same first number merge at the place where it first appeared. {7, 0} and {7,
  // 1} become 7:1, the two {9, 0} stay 9:0, and the result is not sorted.
  const CVSTATUS_MACH_CONN conns[] = {{7, 0}, {9, 0}, {7, 1}, {9, 0}, {3, 1}};
  EXPECT_STREQ("7:1,9:0,3:1", FormatMachineConnectivity(conns, 5).c_str());
  EXPECT_STREQ("", FormatMachineConnectivity(nullptr, 0).c_str());
  // Shows the difference between the two calls below: a null machine leaves the text alone, while
  // a machine with nothing to report empties it.
  string text("unchanged");
  MachineConnectivityInfo(nullptr, text);
  EXPECT_STREQ("unchanged", text.c_str());
  auto m = make_machine("node1");
  add_adapter(*m, "en0", "eth0", "10.0.0.1");
  MachineConnectivityInfo(m.get(), text);
  EXPECT_STREQ("", text.c_str());
}

// Owns the architecture summary and the registered machines of one test.
class CvsSummaryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    held_.clear();
    // Also sets cur_len back to 0, without which the next test would count on from entries that no
    // longer exist. It is called with null when a test built no such summary.
    FreeArchOpsysSummary(ao_);
    ao_ = nullptr;
  }
  // Gets the machine from the registry and keeps its reference in held_, so it stays alive while
  // the summary looks it up by name. The result is null if the registered object is no CvMachine.
  CvMachine* registered(const char* name) {
    held_.push_back(Ref<Machine>::adopt(Machine::get_machine(name), __PRETTY_FUNCTION__));
    return dynamic_cast<CvMachine*>(held_.back().get());
  }
  std::vector<Ref<Machine>> held_;
  ARCH_OPSYS_SUMMARY** ao_ = nullptr;
};

TEST_F(CvsSummaryTest, MachineListSummaryGrowsPast128AndMarksSubmitOnly) {
  CvMachine* sub = registered("sum-submit.example");
  ASSERT_NE(nullptr, sub);
  // Has to be set before the summary is built, which copies the mark from the registered machine.
  // The 200 other names have none and come out as 0.
  sub->set_int(CV_VarSubmitOnly, 1);
  auto cluster = Ref<CvCluster>(new CvCluster, "test");
  Vector<string> names(0, 5);
  names.insert(string("sum-submit.example"));
  for (int i = 0; i < 200; ++i) names.insert(string::format("sum-node%03d", i));
  cluster->set_strings(CV_VarMachineList, names);

  MACH_STATUS_SUMMARY** summary = CreateMachStatusSummary(cluster.get());
  int n = 0;
  while (summary[n]) ++n;
  // An assertion that stops the test, since the lines below index up to slot 200.
  ASSERT_EQ(201, n);
  EXPECT_STREQ("sum-submit.example", summary[0]->name);
  EXPECT_EQ(1, summary[0]->submit_only);
  EXPECT_STREQ("sum-node199", summary[200]->name);
  EXPECT_EQ(0, summary[200]->submit_only);

  MACH_STATUS_SHORT listed{};
  // Differs in case from the listed name and must still match. The submit machine takes slot 0, so
  // sum-node150 is in slot 151.
  listed.name = strdup("SUM-NODE150");
  listed.schedd_avail = 1;
  listed.startd_avail = 1;
  listed.schedd_jobq = 5;
  Vector<string> non_admin(0, 5);
  UpdateMachStatusSummary(&listed, summary, non_admin);
  EXPECT_EQ(1, summary[151]->resd_present);
  EXPECT_EQ(5, summary[151]->schedd_jobq);
  EXPECT_EQ(0, non_admin.size());
  free(listed.name);
  listed.name = strdup("stranger");
  // A name found nowhere in the summary is added to non_admin, and the entries are left as they
  // were.
  UpdateMachStatusSummary(&listed, summary, non_admin);
  ASSERT_EQ(1, non_admin.size());
  EXPECT_STREQ("stranger", non_admin[0].c_str());
  free(listed.name);
  FreeMachStatusSummary(summary);

  // Even a null cluster gives an array, holding just the ending null, so callers can walk and free
  // it without a check.
  MACH_STATUS_SUMMARY** empty = CreateMachStatusSummary(nullptr);
  EXPECT_EQ(nullptr, empty[0]);
  FreeMachStatusSummary(empty);
}

// A cluster stanza read from the command's configuration has no machine
// list: the roll call is of the machines that configuration configured, so
// that a listed configured machine is present, not a stranger.
TEST_F(CvsSummaryTest, AClusterWithoutAMachineListCallsTheConfiguredMachines) {
  // The published names are shared by the whole process, so they are kept here and published again
  // at the end.
  std::shared_ptr<const ConfiguredMachines::Names> before = ConfiguredMachines::current();
  // Given out of order on purpose: the roll call below expects them sorted.
  ConfiguredMachines::publish({"cfg-node2", "cfg-node1"});
  auto cluster = Ref<CvCluster>(new CvCluster, "test");
  MACH_STATUS_SUMMARY** summary = CreateMachStatusSummary(cluster.get());
  std::vector<std::string> names;
  for (int i = 0; summary[i]; ++i) names.push_back(summary[i]->name);
  EXPECT_EQ(names, (std::vector<std::string>{"cfg-node1", "cfg-node2"}));
  MACH_STATUS_SHORT listed{};
  listed.name = strdup("cfg-node2");
  Vector<string> non_admin(0, 5);
  UpdateMachStatusSummary(&listed, summary, non_admin);
  EXPECT_EQ(0, non_admin.size());
  free(listed.name);
  FreeMachStatusSummary(summary);

  // The cluster's own list, when it has one, is the one called.
  Vector<string> own(0, 5);
  own.insert(string("own-node"));
  cluster->set_strings(CV_VarMachineList, own);
  summary = CreateMachStatusSummary(cluster.get());
  ASSERT_NE(nullptr, summary[0]);
  EXPECT_STREQ("own-node", summary[0]->name);
  EXPECT_EQ(nullptr, summary[1]);
  FreeMachStatusSummary(summary);
  ConfiguredMachines::publish(std::vector<std::string>(before->begin(), before->end()));
}

// Slot 0 is kept for machines without an architecture, so both bare machines land there, whichever
// comes first. An architecture without a system still forms a pair of its own, "ppc/".
TEST_F(CvsSummaryTest, UnknownArchCountsMachinesWithoutArchFirstOrLater) {
  auto bare1 = make_machine("bare1");
  auto bare2 = make_machine("bare2");
  auto x86 = make_machine("x1");
  x86->set_architecture(string("x86_64"));
  x86->set_opsys(string("Linux"));
  x86->set_int(CV_VarScheddTotalJobs, 4);
  x86->set_startd_running(2);
  auto arch_only = make_machine("p1");
  arch_only->set_architecture(string("ppc"));
  // x86 is passed twice and counted twice, so its totals are 2 machines, 4 + 4 jobs and 2 + 2
  // running. The array goes in by address because the function creates and enlarges it.
  for (CvMachine* m : {bare1.get(), x86.get(), bare2.get(), x86.get(), arch_only.get()})
    EXPECT_EQ(0, AppendToArchOpsysSummary(m, &ao_));
  ASSERT_EQ(3, cur_len);
  EXPECT_STREQ("Unknown Arch", ao_[0]->arch_opsys);
  EXPECT_EQ(2, ao_[0]->machine_total);
  EXPECT_STREQ("x86_64/Linux", ao_[1]->arch_opsys);
  EXPECT_EQ(2, ao_[1]->machine_total);
  EXPECT_EQ(8, ao_[1]->schedd_jobq_total);
  EXPECT_EQ(4, ao_[1]->startd_jobs_running_total);
  EXPECT_STREQ("ppc/", ao_[2]->arch_opsys);
}

TEST_F(CvsSummaryTest, CountsBeyondAnIntAreHeldAtTheLargest) {
  auto big = make_machine("big1");
  big->set_architecture(string("x86_64"));
  big->set_opsys(string("Linux"));
  big->set_int(CV_VarScheddTotalJobs, INT_MAX - 1);
  big->set_startd_running(INT_MAX);
  // Four times half of INT_MAX is about twice what an int holds, so the sum in the short record
  // must be limited as well.
  for (CV_Specification step :
       {CV_VarScheddPending, CV_VarScheddStarting, CV_VarScheddRunning, CV_VarScheddRemovePending})
    big->set_int(step, INT_MAX / 2);
  ShortRecord s(big.get());
  EXPECT_EQ(INT_MAX, s.rec.jobs_scheduled);
  // Three rounds make sure that a total already at the limit stays there when more is added.
  for (int i = 0; i < 3; ++i) AppendToArchOpsysSummary(big.get(), &ao_);
  ASSERT_EQ(2, cur_len);
  EXPECT_EQ(3, ao_[1]->machine_total);
  EXPECT_EQ(INT_MAX, ao_[1]->schedd_jobq_total);
  EXPECT_EQ(INT_MAX, ao_[1]->startd_jobs_running_total);
}

TEST_F(CvsSummaryTest, ArchOpsysSummaryGrowsPast128Pairs) {
  std::vector<Ref<CvMachine>> machines;
  // Each machine brings a new pair, and pair i goes to slot i + 1 behind the unknown entry:
  // arch299 is in slot 300, and 300 pairs make a cur_len of 301.
  for (int i = 0; i < 300; ++i) {
    machines.push_back(make_machine("m"));
    machines.back()->set_architecture(string::format("arch%d", i));
    machines.back()->set_opsys(string("os"));
    AppendToArchOpsysSummary(machines.back().get(), &ao_);
  }
  // Repeats a pair from the enlarged part, which must be found again in slot 251 and not be added
  // as a new one.
  AppendToArchOpsysSummary(machines[250].get(), &ao_);
  ASSERT_EQ(301, cur_len);
  EXPECT_STREQ("arch299/os", ao_[300]->arch_opsys);
  EXPECT_EQ(2, ao_[251]->machine_total);
  // The array must still end in null after growing.
  EXPECT_EQ(nullptr, ao_[301]);

  // Freed, the summary starts over.
  FreeArchOpsysSummary(ao_);
  ao_ = nullptr;
  EXPECT_EQ(0, cur_len);
  AppendToArchOpsysSummary(machines[0].get(), &ao_);
  // The unknown entry is created anew together with the first pair.
  EXPECT_EQ(2, cur_len);
}

}  // namespace
