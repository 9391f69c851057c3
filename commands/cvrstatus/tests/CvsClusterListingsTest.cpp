/*
 * Tests how the cluster, machine group, super-node, energy, region and configuration listings are
 * built and printed, without a running cluster. The larger tests fill configuration objects by
 * hand, let a Create function turn them into a status record, print that through a Display
 * function and compare the text caught by CaptureLog. The fixture resets the globals the printers
 * depend on before each test: the column settings in dispRecs and the configured and active
 * resource manager. Records that hold allocated texts are released with the matching Free
 * function, and some tests go on to print the emptied record.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CvsClusterListings.h"
#include "CvsGlobals.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "config/MachineGroupStatus.h"
#include "config/ScheddState.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {

// Without an open query interface the builders read the objects' own
// values, so every fixture here is built directly.

Vector<string> names(const std::vector<std::string>& list) {
  // string is the program's own class and not std::string, so each name crosses over through its
  // character pointer.
  Vector<string> v;
  for (const std::string& n : list) v.insert(string(n.c_str()));
  return v;
}

// One machine for the unavailable list. The state texts are given in mixed case on purpose of the
// tests: "drain", "Drain" and "DRAIN" have to be read as the same state, and the number of running
// tasks then decides between drained and draining.
struct Unavailable {
  const char* name;
  int startd_runs;
  const char* startd_state;
  int running;
  int schedd_runs;
  int schedd_state;  // the daemon's numbering (config/ScheddState.h)
};

// A cluster object with the given machine list, absent names and
// unavailable machines.
class ClusterFixture {
 public:
  // The configured machines are only names, node0 up to node(machines - 1), and give the total.
  // The machines in down need not be among them: the summary test has 10 configured names and five
  // unavailable machines with names of their own.
  ClusterFixture(int machines, const std::vector<std::string>& absent, const std::vector<Unavailable>& down) {
    std::vector<std::string> list;
    for (int i = 0; i < machines; ++i) list.push_back("node" + std::to_string(i));
    cluster_.set_strings(CV_VarMachineList, names(list));
    ClusterStatus& s = *cluster_.status();
    s.absent_machines = names(absent);
    ContextList<CvMachine>::cursor_t cur = nullptr;
    for (const Unavailable& u : down) {
      auto* m = new CvMachine(u.name);
      m->set_startd_runs_here(u.startd_runs);
      m->set_startd_state(u.startd_state);
      m->set_startd_running(u.running);
      m->set_schedd_runs_here(u.schedd_runs);
      m->set_schedd_state(u.schedd_state);
      // cur is carried from one call to the next, so the machines stay in the order of the
      // argument; the long listing test compares its rows in that order.
      s.unavailable_machines().insert_last(m, cur);
    }
  }
  CvCluster* get() { return &cluster_; }

 private:
  CvCluster cluster_;
};

// An active host of "" and one of "None" both stand for a region that no manager serves.
struct RegionSpec {
  const char* name;
  std::vector<std::string> managers;
  const char* active;
};

// Regions and the null-terminated array the builders take.
class Regions {
 public:
  // Keeps each region twice: the Ref holds it alive while the array has the bare pointer that the
  // builders take. The array is therefore valid only as long as this object.
  explicit Regions(const std::vector<RegionSpec>& specs) {
    for (const RegionSpec& r : specs) {
      Ref<CvRegion> region(new CvRegion, "CvsClusterListingsTest");
      region->set_name(r.name);
      region->set_region_mgr_list(names(r.managers));
      region->set_activeRegMgr(r.active);
      regions_.push_back(region);
      array_.push_back(region.get());
    }
    // Added for an empty list too, so array() then points to a lone terminator and is not itself
    // null.
    array_.push_back(nullptr);
  }
  CvRegion** array() { return array_.data(); }

 private:
  std::vector<Ref<CvRegion>> regions_;
  std::vector<CvRegion*> array_;
};

class CvsClusterListingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Sizing passes widen the columns in this global table, so without the reset a test that ran
    // earlier could change the widths another one expects.
    memset(dispRecs, 0, sizeof(dispRecs));
    init_default_cluster_disp_recs();
    init_default_machine_group_disp_recs();
    init_default_supernode_disp_recs();
    init_default_across_supernode_disp_recs();
    ResourceManager = "rm1";
    // Same host as the configured one, so the listings print the plain "is defined on rm1"
    // sentence unless a test changes it.
    setActive("rm1");
  }
  void TearDown() override {
    // The name is heap memory from strdup. A test may leave the pointer null, which free accepts.
    free(activeResd);
    activeResd = nullptr;
  }
  // Releases the old name before putting in a copy, so it can be called again within a test, as
  // the resource manager cases do.
  static void setActive(const char* host) {
    free(activeResd);
    activeResd = strdup(host);
  }
};

// Fills with blanks like a printf width: a text as long as the column or longer comes back whole.
// Where a listing cuts a name, the expected text has to cut it itself.
std::string pad(const std::string& s, size_t width, bool right) {
  if (s.size() >= width) return s;
  std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}
std::string R10(const std::string& s) {
  return pad(s, 10, true);
}

// Follows one cluster from the objects through the record to the full text. The five unavailable
// machines differ in one respect each, so every counter of the record shows which machine it took.
TEST_F(CvsClusterListingsTest, ClusterSummaryCountsAndPrints) {
  ClusterFixture c(10, {"node8", "node9"},
                   {
                       {"down1", 1, "Down", 0, 1, scheddDown},
                       {"drained1", 1, "drain", 0, 1, scheddDrained},
                       {"draining1", 1, "Drain", 2, 1, scheddDraining},
                       {"susp1", 1, "SUSPEND", 1, 0, scheddDown},
                       {"nostartd", 0, "Down", 0, 1, scheddRunning},
                   });
  ClusterStatus& s = *c.get()->status();
  // These totals are set apart from the machine lists and are printed as they stand, which is why
  // 5/7 and 6/9 need not agree with the ten names.
  s.schedd_total = 7;
  s.schedd_available = 5;
  s.job_steps_in_queue = 12;
  s.startd_total = 9;
  s.startd_available = 6;
  s.tasks_running = 1234567890;  // beyond what the listing prints
  c.get()->set_resource_manager("rm1");

  // rA: served by its first host; rB: by its second (down and alternate);
  // rC: no manager listed and none active; rD: "None" active.
  Regions regions(
      {{"rA", {"a1", "a2"}, "a1"}, {"rB", {"b1", "b2"}, "b2"}, {"rC", {}, ""}, {"rD", {"d1"}, "None"}});
  CLUSTER_STATUS_SHORT st;
  CreateClusterStatusShort(c.get(), &st, string(""), regions.array(), nullptr);
  EXPECT_EQ(st.total_machine, 10);
  // Only absent machines are taken off the total in the Active line: 10 - 2 gives the 8/10 below,
  // and the five unavailable ones do not lower it.
  EXPECT_EQ(st.absent_machine, 2);
  EXPECT_EQ(st.startd_down, 1);
  EXPECT_EQ(st.startd_drained, 1);
  EXPECT_EQ(st.startd_draining, 1);
  EXPECT_EQ(st.startd_suspend, 1);
  // The machine without a scheduling daemon is not counted under it.
  EXPECT_EQ(st.schedd_down, 1);
  EXPECT_EQ(st.schedd_drained, 1);
  EXPECT_EQ(st.schedd_draining, 1);
  EXPECT_EQ(st.region_total, 4);
  // rA and rB have a manager serving, which makes 2. rB, rC and rD are not served by their first
  // host, which makes 3 down. rB counts in both and is also the one alternate.
  EXPECT_EQ(st.active_region_manager, 2);
  EXPECT_EQ(st.region_manager_down, 3);
  EXPECT_EQ(st.region_manager_alternate, 1);
  ASSERT_NE(st.resource_manager, nullptr);
  EXPECT_STREQ(st.resource_manager, "rm1");

  CaptureLog log(D_ALWAYS);
  DisplayClusterShortFormat(SHOW_INFO, &st);
  // The running tasks are capped at nine digits, so 1234567890 prints as 999999999. The Startd
  // block shows Down and Suspend only, although the record also counts drained and draining.
  const std::string expected =
      "Active   " + R10("8") + "/10\n" + "Schedd   " + R10("5") + "/" + pad("7", 10, false) + R10("12") +
      " job steps\n" + "Startd   " + R10("6") + "/" + pad("9", 10, false) + R10("999999999") +
      " running tasks\n" + "RegionMgr" + R10("2") + "/4\n" + "The Resource Manager is defined on rm1\n\n\n" +
      "Absent:   " + R10("2") + "\n" + "Startd:   " + R10("Down") + " " + R10("Suspend") + "\n" +
      std::string(10, ' ') + R10("1") + " " + R10("1") + "\n" + "Schedd:   " + R10("Down") + " " +
      R10("Drained") + " " + R10("Draining") + "\n" + std::string(10, ' ') + R10("1") + " " + R10("1") + " " +
      R10("1") + "\n" + "RegionMgr:" + R10("Down") + " " + R10("Alternate") + "\n" + std::string(10, ' ') +
      R10("3") + " " + R10("1") + "\n\n";
  EXPECT_EQ(log.text(), expected);
  FreeClusterStatusShort(&st);
  // The release also clears the pointer, so the record does not keep a dangling name.
  EXPECT_EQ(st.resource_manager, nullptr);
}

// Covers the values that would print a minus sign and the calls that have to stay silent: the
// header and sizing passes and a null record.
TEST_F(CvsClusterListingsTest, ClusterSummaryClampsNegativeCountsAndIgnoresOtherCalls) {
  CLUSTER_STATUS_SHORT st;
  memset(&st, 0, sizeof(st));
  st.total_machine = 3;
  // 3 configured less 5 absent would be -2.
  st.absent_machine = 5;  // more absent than configured: prints 0
  st.schedd_avail = -4;
  CaptureLog log(D_ALWAYS);
  DisplayClusterShortFormat(SHOW_HEADER, &st);
  DisplayClusterShortFormat(SHOW_SIZING, &st);
  DisplayClusterShortFormat(SHOW_INFO, nullptr);
  EXPECT_EQ(log.text(), "");
  DisplayClusterShortFormat(SHOW_INFO, &st);
  const std::string text = log.text();
  // Takes the text up to and including the first newline, so only the Active line is compared
  // here.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Active   " + R10("0") + "/3\n");
  EXPECT_NE(text.find("Schedd   " + R10("0") + "/"), std::string::npos) << text;
}

// An empty cluster and a null one both have to give a usable record with zero counts, not one left
// unfilled: st is not initialised before the call.
TEST_F(CvsClusterListingsTest, EmptyClusterAndRegionsBuildZeroRecords) {
  ClusterFixture c(0, {}, {});
  Regions none({});
  CLUSTER_STATUS_SHORT st;
  CreateClusterStatusShort(c.get(), &st, string(""), none.array(), nullptr);
  EXPECT_EQ(st.total_machine, 0);
  EXPECT_EQ(st.absent_machine, 0);
  EXPECT_EQ(st.region_total, 0);
  // Released before the next Create fills the same record, which would otherwise overwrite
  // pointers still in use.
  FreeClusterStatusShort(&st);

  // The null cluster comes with a null region array as well, and neither may be followed.
  CreateClusterStatusShort(nullptr, &st, string(""), nullptr, nullptr);
  EXPECT_EQ(st.total_machine, 0);
  EXPECT_EQ(st.resource_manager, nullptr);

  CLUSTER_STATUS_LONG lg;
  CreateClusterStatusLong(c.get(), &lg, string(""), nullptr);
  // An empty list is an array that holds only its terminator. Code that walks it can start at [0]
  // without testing the array pointer first.
  ASSERT_NE(lg.unavailable_machine_names, nullptr);
  EXPECT_EQ(lg.unavailable_machine_names[0], nullptr);
  ASSERT_NE(lg.absent_machine_names, nullptr);
  EXPECT_EQ(lg.absent_machine_names[0], nullptr);
  CaptureLog log(D_ALWAYS);
  DisplayClusterLongFormat(SHOW_INFO, &lg, nullptr);
  // With no unavailable and no absent machines, the table heading and the absent line are left out
  // and only the resource manager sentence remains.
  EXPECT_EQ(log.text(), "The Resource Manager is defined on rm1.\n\n\n\n\n");
  FreeClusterStatusLong(&lg);
  EXPECT_EQ(lg.cluster_name, nullptr);
}

// Goes through the ways the active resource manager can relate to the configured one. Both records
// are all zero, so the names in the sentences come from the globals and not from the record.
TEST_F(CvsClusterListingsTest, ResourceManagerSentences) {
  CLUSTER_STATUS_SHORT st;
  memset(&st, 0, sizeof(st));
  CLUSTER_STATUS_LONG lg;
  memset(&lg, 0, sizeof(lg));
  struct Case {
    const char* active;
    std::string short_text;
    std::string long_text;
  };
  const std::vector<Case> cases = {
      {"rm1", "The Resource Manager is defined on rm1\n", "The Resource Manager is defined on rm1.\n\n"},
      {"rm2",
       "The Resource Manager is defined on rm1, but is unusable\n"
       "Alternate Resource Manager is serving from rm2\n",
       "The Resource Manager is defined on rm1, but is unusable\n"
       "Alternate Resource Manager is serving from rm2.\n"},
  };
  for (const Case& c : cases) {
    setActive(c.active);
    CaptureLog log(D_ALWAYS);
    DisplayClusterShortFormat(SHOW_INFO, &st);
    std::string text = log.text();
    // The leading newline makes sure that the sentence starts a line, and the two at the end that
    // nothing else follows it directly.
    EXPECT_NE(text.find("\n" + c.short_text + "\n\n"), std::string::npos) << c.active << "\n" << text;
    log.clear();
    DisplayClusterLongFormat(SHOW_INFO, &lg, nullptr);
    // The plain sentence closes with one more newline than the one about an alternate, so
    // long_text carries that difference and the rest is the same for both.
    EXPECT_EQ(log.text(), c.long_text + "\n\n\n") << c.active;
  }
  // The resource manager the last query connection used replaces the one
  // in use.
  ResourceManagerApiProcess process;
  process.set_resource_manager("rm3");
  // Points to a local object, so it has to be set back to null before this test ends; a later test
  // would otherwise read a dead one.
  api_process = &process;
  {
    CaptureLog log(D_ALWAYS);
    DisplayClusterLongFormat(SHOW_INFO, &lg, nullptr);
    EXPECT_EQ(log.text(),
              "The Resource Manager is defined on rm1, but is unusable\n"
              "Alternate Resource Manager is serving from rm3.\n\n\n\n");
  }
  api_process = nullptr;
  // The listing has changed the global itself, not just its own output: activeResd went from rm2
  // to rm3 while printing.
  EXPECT_STREQ(activeResd, "rm3");

  // No resource manager in use at all: the empty name differs from the
  // configured one and prints as empty.
  free(activeResd);
  // The pointer has to be cleared after the free, since both the listing and TearDown look at it
  // again. api_process is null by now, so no other name can take its place.
  activeResd = nullptr;
  CaptureLog log(D_ALWAYS);
  DisplayClusterLongFormat(SHOW_INFO, &lg, nullptr);
  EXPECT_EQ(log.text(),
            "The Resource Manager is defined on rm1, but is unusable\n"
            "Alternate Resource Manager is serving from .\n\n\n\n");
}

// Builds the expected text piece by piece in the order the listing prints it: the table of
// unavailable machines, the absent ones, the resource manager sentence and then the regions.
TEST_F(CvsClusterListingsTest, ClusterLongListingRowsAbsentMachinesAndRegions) {
  ClusterFixture c(10, {"node8", "node9"},
                   {
                       {"avail-draining", 1, "Drain", 3, 1, scheddRunning},
                       {"drained", 1, "DRAIN", 0, 1, scheddDrained},
                       {"draining", 1, "Down", 0, 1, scheddDraining},
                       {"down", 1, "Suspend", 0, 1, scheddDown},
                       {"flushed", 1, "Idle", 0, 1, scheddFlushed},
                       {"nodaemons", 0, "Busy", 4, 0, scheddDown},
                   });
  CLUSTER_STATUS_LONG lg;
  CreateClusterStatusLong(c.get(), &lg, string(""), nullptr);
  struct Row {
    const char* name;
    const char* schedd;
    const char* startd;
  };
  const std::vector<Row> rows = {
      {"avail-draining", "Avail", "Draining"}, {"drained", "Drained", "Drained"},
      {"draining", "Draining", "Down"},        {"down", "Down", "Suspend"},
      {"flushed", "Unknown", "Idle"},          {"nodaemons", "NC", "NC"},
  };
  std::string expected = pad("Name", 25, false) + " schedd   startd\n";
  // The three arrays run in parallel: index i is the same machine in each of them.
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_NE(lg.unavailable_machine_names[i], nullptr) << i;
    EXPECT_STREQ(lg.unavailable_machine_names[i], rows[i].name);
    EXPECT_STREQ(lg.unavailable_machine_schedd_states[i], rows[i].schedd) << rows[i].name;
    EXPECT_STREQ(lg.unavailable_machine_startd_states[i], rows[i].startd) << rows[i].name;
    expected += pad(rows[i].name, 25, false) + " " + pad(rows[i].schedd, 8, false) + " " +
                pad(rows[i].startd, 8, false) + " \n";
  }
  // Each of the three arrays has its own terminator at index 6, right after the last row.
  EXPECT_EQ(lg.unavailable_machine_names[rows.size()], nullptr);
  EXPECT_EQ(lg.unavailable_machine_schedd_states[rows.size()], nullptr);
  EXPECT_EQ(lg.unavailable_machine_startd_states[rows.size()], nullptr);
  expected += "\n2 machines are absent:\n    node8\n    node9\n\n";
  expected += "The Resource Manager is defined on rm1.\n\n\n\n";

  // Host names are compared without regard to case, and the sentence prints the active spelling,
  // a1.EXAMPLE.
  Regions regions({{"rA", {"A1.example", "a2"}, "a1.EXAMPLE"},  // the same host
                   {"rB", {"b1", "b2"}, "b2"},
                   {"rC", {}, ""},
                   {"rD", {"d1"}, "None"},
                   {"rE", {}, "e9"}});
  expected +=
      "The Region Manager for rA is defined on a1.EXAMPLE.\n"
      "The Region Manager for rB is defined on b1 but is unusable.\n"
      "Alternate Region Manager is serving from b2.\n"
      "The Region Manager for rC is defined on  but is unusable.\n"
      "There is no Region Manager serving rC.\n"
      "The Region Manager for rD is defined on d1 but is unusable.\n"
      "There is no Region Manager serving rD.\n"
      "The Region Manager for rE is defined on  but is unusable.\n";
  CaptureLog log(D_ALWAYS);
  DisplayClusterLongFormat(SHOW_INFO, &lg, regions.array());
  // One more newline closes the region part; the sentences themselves end with a single one each.
  EXPECT_EQ(log.text(), expected + "\n");
  FreeClusterStatusLong(&lg);
}

// The name has 34 characters and the column starts with 25, so the same record prints in two ways
// depending on whether a sizing pass came before.
TEST_F(CvsClusterListingsTest, ClusterLongListingSizingWidensAndTruncates) {
  const std::string longname = "a-very-long-machine-name-beyond-25";
  ClusterFixture c(1, {}, {{longname.c_str(), 1, "Down", 0, 1, scheddDown}});
  CLUSTER_STATUS_LONG lg;
  CreateClusterStatusLong(c.get(), &lg, string(""), nullptr);
  {
    // Without -W the name is cut to the column.
    CaptureLog log(D_ALWAYS);
    DisplayClusterLongFormat(SHOW_INFO, &lg, nullptr);
    // The first 25 characters are "a-very-long-machine-name-"; the schedd state follows after one
    // blank.
    EXPECT_NE(log.text().find("\n" + longname.substr(0, 25) + " Down    "), std::string::npos) << log.text();
  }
  DisplayClusterLongFormat(SHOW_SIZING, &lg, nullptr);
  // The sizing pass prints nothing useful by itself: it stores the widest entry, 34 here, in
  // dispRecs, and the next SHOW_INFO reads it from there.
  EXPECT_EQ(dispRecs[DSP_CLUSTER_MACHINE_NAME].width, static_cast<int>(longname.size()));
  CaptureLog log(D_ALWAYS);
  DisplayClusterLongFormat(SHOW_INFO, &lg, nullptr);
  EXPECT_NE(log.text().find("\n" + longname + " Down     Down     \n"), std::string::npos) << log.text();
  FreeClusterStatusLong(&lg);
}

// Gives the scheduling counters different values, 1 to 7, so that a field copied from the wrong
// counter shows up in the expected text. The reference returned is to the status inside g and ends
// with it.
MachineGroupStatus& fill_group(CvMachineGroup& g) {
  g.setMyName("mg1");
  g.set_region("regA");
  MachineGroupStatus& s = *g.status();
  s.range = "n1 n2 n3";
  s.num_machs = 3;
  s.configured_classes = names({"small", "large"});
  s.pool_list.insert(1);
  s.pool_list.insert(7);
  s.feature_list = names({"gpu"});
  s.max_starters = 4;
  s.prestarted_starters = 1;
  s.machine_speed = 1.5;
  s.machine_mode = "general";
  s.reservation_permitted = 1;
  s.island = "isl1";
  s.schedd_avail = 2;
  s.schedd_total = 3;
  s.schedd_total_job_steps = 11;
  s.schedd_step_pending = 1;
  s.schedd_step_remove_pending = 2;
  s.schedd_step_starting = 3;
  s.schedd_running_jobs = 4;
  s.schedd_step_idle = 5;
  s.schedd_step_held = 6;
  s.schedd_step_completed = 7;
  s.schedd_draining = 1;
  s.schedd_running = 2;
  s.startd_avail = 3;
  s.startd_total = 3;
  s.startd_total_running_tasks = 1234567;  // beyond what the listing prints
  s.startd_idle = 2;
  s.startd_busy = 1;
  return s;
}

// Checks first the record and then the printed block, so a failure shows whether building or
// printing went wrong.
TEST_F(CvsClusterListingsTest, MachineGroupLongRecordAndListing) {
  CvMachineGroup g;
  fill_group(g);
  MACHINE_GROUP_STATUS_LONG st;
  memset(&st, 0, sizeof(st));
  CreateMachineGroupStatusLong(&g, &st, nullptr);
  // The startd text ends without a blank when Busy is the last entry, while the schedd text keeps
  // one after each entry.
  EXPECT_STREQ(st.state, "Idle(2) Busy(1)");
  EXPECT_STREQ(st.schedd_state, "Draining(1) Running(2) ");
  EXPECT_STREQ(st.configured_classes, "small large ");
  EXPECT_STREQ(st.pool, "1 7 ");
  EXPECT_STREQ(st.feature, "gpu ");
  // Not set in fill_group, and still an empty text rather than a null pointer.
  EXPECT_STREQ(st.explicitly_defined, "");
  EXPECT_EQ(st.running_steps, 4);

  CaptureLog log(D_ALWAYS);
  // Prints nothing: the expected text starts with the separator of the second call.
  DisplayMachineGroupLongFormat(nullptr);
  DisplayMachineGroupLongFormat(&st);
  // The long listing prints the 1234567 running tasks in full; the cap applies to the short one.
  // Counters that fill_group leaves out, such as Unexpanded and Removed, print as 0.
  const std::string expected = std::string(79, '=') + "\n" +
                               "Name                = mg1\n"
                               "Machine List        = n1 n2 n3\n"
                               "Number of Machines  = 3\n"
                               "ConfiguredClasses   = small large \n"
                               "Pool                = 1 7 \n"
                               "Feature             = gpu \n"
                               "Max_Starters        = 4\n"
                               "Max_Dstg_Starters   = 0\n"
                               "Prestarted_Starters = 1\n"
                               "Machine Mode        = general\n"
                               "Speed               = 1.500000\n"
                               "ReservationPermitted= T\n"
                               "Region              = regA\n"
                               "Island              = isl1\n"
                               "Explicitly Defined  = \n"
                               "StartdAvail         = 3\n"
                               "State               = Idle(2) Busy(1)\n"
                               "Running Tasks       = 1234567\n"
                               "ScheddAvail         = 2\n"
                               "ScheddState         = Draining(1) Running(2) \n"
                               "ScheddRunning       = 4\n"
                               "Pending             = 1\n"
                               "Starting            = 3\n"
                               "Idle                = 5\n"
                               "Unexpanded          = 0\n"
                               "Held                = 6\n"
                               "Removed             = 0\n"
                               "RemovePending       = 2\n"
                               "Completed           = 7\n"
                               "TotalJobs           = 11\n";
  EXPECT_EQ(log.text(), expected);

  // Missing texts print empty.
  FreeMachineGroupStatusLong(&st);
  EXPECT_EQ(st.island, nullptr);
  log.clear();
  // The same record again after its release: the texts are gone and ReservationPermitted went from
  // T back to F.
  DisplayMachineGroupLongFormat(&st);
  std::string blank = log.text();
  EXPECT_NE(blank.find("Name                = \n"), std::string::npos) << blank;
  EXPECT_NE(blank.find("ReservationPermitted= F\n"), std::string::npos) << blank;
}

// The entries come in the fixed order Down, Suspend, Idle, Running, Busy. A count of zero or below
// is left out, so -2 down and 4 busy gives just "Busy(4)"; each entry but Busy is followed by a
// blank.
TEST_F(CvsClusterListingsTest, MachineGroupStateTexts) {
  struct Case {
    int down, suspend, idle, running, busy;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, 0, 2, 0, 1, "Idle(2) Busy(1)"},
      {0, 0, 3, 2, 0, "Idle(3) Running(2) "},
      {1, 1, 0, 0, 0, "Down(1) Suspend(1) "},
      {0, 0, 0, 0, 0, ""},
      {-2, 0, 0, 0, 4, "Busy(4)"},
  };
  for (const Case& c : cases) {
    // A new group for each case, so no counter is left from the one before.
    CvMachineGroup g;
    MachineGroupStatus& s = *g.status();
    s.startd_down = c.down;
    s.startd_suspend = c.suspend;
    s.startd_idle = c.idle;
    s.startd_running = c.running;
    s.startd_busy = c.busy;
    MACHINE_GROUP_STATUS_LONG st;
    memset(&st, 0, sizeof(st));
    CreateMachineGroupStatusLong(&g, &st, nullptr);
    EXPECT_STREQ(st.state, c.text);
    FreeMachineGroupStatusLong(&st);
  }
}

// Covers both sources of a short row: a group that carries its own totals, and loose machines that
// have to be added up into one row called OTHERS.
TEST_F(CvsClusterListingsTest, MachineGroupShortListingAndOthers) {
  CvMachineGroup g;
  fill_group(g);
  MACHINE_GROUP_STATUS_SHORT grp;
  CreateMachineGroupStatusShort(&g, &grp, nullptr);
  EXPECT_STREQ(grp.machine_group_name, "mg1");
  // Pending, remove pending, starting and running make 10, the Act column below. Idle, held and
  // completed steps are not part of it.
  EXPECT_EQ(grp.jobs_scheduled, 1 + 2 + 3 + 4);

  // Ungrouped machines: one up with both daemons, one with both down, one
  // without a scheduling daemon.
  std::vector<Ref<CvMachine>> keep;
  Vector<CvMachine*> others;
  auto machine = [&](const char* name, int schedd_runs, int schedd_state, int startd_runs, const char* startd,
                     int running, int total, int pending) {
    Ref<CvMachine> m(new CvMachine(name), "CvsClusterListingsTest");
    m->set_schedd_runs_here(schedd_runs);
    m->set_schedd_state(schedd_state);
    m->set_startd_runs_here(startd_runs);
    m->set_startd_state(startd);
    m->set_startd_running(running);
    m->set_int(CV_VarScheddTotalJobs, total);
    m->set_int(CV_VarScheddPending, pending);
    others.insert(m.get());
    keep.push_back(m);
  };
  machine("o1", 1, scheddRunning, 1, "Busy", 2, 5, 1);
  // The lower-case "down" still counts as down, so startd_avail is 2 out of 3.
  machine("o2", 1, scheddDown, 1, "down", 0, 1, 0);
  machine("o3", 0, scheddRunning, 1, "Idle", 1, 0, 0);
  MACHINE_GROUP_STATUS_SHORT oth;
  CreateMachineGroupStatusShort(others, &oth, nullptr);
  EXPECT_STREQ(oth.machine_group_name, "OTHERS");
  EXPECT_EQ(oth.schedd_avail, 2);
  EXPECT_EQ(oth.schedd_total, 2);
  // The sums over o1, o2 and o3 are 5 + 1 + 0 job steps here, and 2 + 0 + 1 running tasks further
  // down.
  EXPECT_EQ(oth.schedd_total_job_steps, 6);
  EXPECT_EQ(oth.jobs_scheduled, 1);
  EXPECT_EQ(oth.startd_avail, 2);
  EXPECT_EQ(oth.startd_total, 3);
  EXPECT_EQ(oth.startd_total_running_tasks, 3);
  EXPECT_EQ(oth.number_of_machines, 3);

  CaptureLog log(D_ALWAYS);
  DisplayMachineGroupShortFormat(SHOW_HEADER, nullptr);
  DisplayMachineGroupShortFormat(SHOW_INFO, &grp);
  DisplayMachineGroupShortFormat(SHOW_INFO, &oth);
  auto L = [](const std::string& s, size_t w) { return pad(s, w, false); };
  auto R = [](const std::string& s, size_t w) { return pad(s, w, true); };
  // Column titles of 13 characters cover two counts of 6 and the slash between them. The Run
  // column holds six digits, so the 1234567 tasks of mg1 print as 999999.
  const std::string expected = L("GROUP_NAME", 25) + " " + L("   Schedd", 13) + " " + L("InQ", 6) + " " +
                               L("Act", 6) + " " + L("   Startd", 13) + " " + L("Run", 6) + " " +
                               L("NMachs", 6) + " \n" + L("mg1", 25) + " " + R("2", 6) + "/" + L("3", 6) +
                               " " + L("11", 6) + " " + L("10", 6) + " " + R("3", 6) + "/" + L("3", 6) + " " +
                               L("999999", 6) + " " + L("3", 6) + "\n" + L("OTHERS", 25) + " " + R("2", 6) +
                               "/" + L("2", 6) + " " + L("6", 6) + " " + L("1", 6) + " " + R("2", 6) + "/" +
                               L("3", 6) + " " + L("3", 6) + " " + L("3", 6) + "\n";
  EXPECT_EQ(log.text(), expected);

  // A group name beyond the column is cut unless a sizing pass came first.
  free(grp.machine_group_name);
  grp.machine_group_name = strdup("a-machine-group-name-of-30-chr");
  DisplayMachineGroupShortFormat(SHOW_SIZING, &grp);
  EXPECT_EQ(dispRecs[DSP_MACHINE_GROUP_NAME].width, 30);
  FreeMachineGroupStatusShort(&grp);
  FreeMachineGroupStatusShort(&oth);

  // No machines at all, and a record without a name.
  MACHINE_GROUP_STATUS_SHORT empty;
  CreateMachineGroupStatusShort(Vector<CvMachine*>(), &empty, nullptr);
  EXPECT_EQ(empty.number_of_machines, 0);
  FreeMachineGroupStatusShort(&empty);
  log.clear();
  // The record has been released and has no name any more. The column is still 30 wide from the
  // sizing pass above, which gives 30 blanks and the separator, 31 characters in all.
  DisplayMachineGroupShortFormat(SHOW_INFO, &empty);
  EXPECT_EQ(log.text().substr(0, 31), std::string(30, ' ') + " ");
}

// The idle count of -3 has to print as 0 in each of the listings.
TEST_F(CvsClusterListingsTest, SuperNodeListings) {
  char group[] = "sn7";
  SUPER_STATUS st = {group, 16, -3};
  struct Case {
    int tlno;  // -1: the super-node listing
    std::string title;
  };
  const std::vector<Case> cases = {
      {-1, "Supernode"}, {0, "SuperSegment"}, {1, "ShuffleExSegment"}, {2, "Sector"}, {5, ""},
  };
  for (const Case& c : cases) {
    CaptureLog log(D_ALWAYS);
    if (c.tlno < 0) {
      DisplaySuperFormat(SHOW_HEADER, &st);
      DisplaySuperFormat(SHOW_INFO, &st);
      // Neither this call nor the separator one below adds any text; the expected string is header
      // and one row only.
      DisplaySuperFormat(SHOW_SIZING, &st);
    } else {
      DisplayAcrossSuperFormat(SHOW_HEADER, &st, c.tlno);
      DisplayAcrossSuperFormat(SHOW_INFO, &st, c.tlno);
      DisplayAcrossSuperFormat(SHOW_SEPARATOR, &st, c.tlno);
    }
    const std::string first_title = c.title.empty() ? "" : pad(c.title, 20, false);
    const std::string first_value = c.title.empty() ? "" : pad("sn7", 20, false);
    const std::string expected = first_title + " " + pad("NMachs", 6, false) + "      " +
                                 pad("Idle", 6, false) + "\n" + first_value + " " + pad("16", 6, false) +
                                 "      " + pad("0", 6, false) + "\n";
    EXPECT_EQ(log.text(), expected) << c.tlno;
  }
}

// The frequency is divided by a million and kept between 0.00 and 9.00: 2400000.9 prints as 2.40,
// -5 as 0.00, and both 12000000 and 1e30 as 9.00.
TEST_F(CvsClusterListingsTest, EnergyCoefficients) {
  CvCluster cluster;
  auto& rows = cluster.status()->energy_coefficients;
  rows.push_back({12000000.0, 1, 2, 3, 4, 5, 6});
  // 0.125 is exact in binary and lies halfway between two printed values; it comes out as 0.12,
  // the even one.
  rows.push_back({-5.0, 0.125, 0, 0, 0, 0, 0.5});
  rows.push_back({2400000.9, 0, 0, 0, 0, 0, 0});
  rows.push_back({1e30, 0, 0, 0, 0, 0, 0});
  ENERGY_COEFFS_STATUS st;
  CreateEnergyCoeffsStatusShort(&cluster, &st, string(""));
  ASSERT_EQ(st.energy_coefficients.size(), 4);
  // The last number of a row is factor F, so this catches coefficients that are copied out of
  // step.
  EXPECT_EQ(st.energy_coefficients[0].power_factor_f, 6);

  CaptureLog log(D_ALWAYS);
  DisplayEnergyCoeffsStatusShort(SHOW_HEADER, &st);
  DisplayEnergyCoeffsStatusShort(SHOW_INFO, nullptr);
  // Covers two silent calls at once, the header pass and the null record.
  EXPECT_EQ(log.text(), "");
  DisplayEnergyCoeffsStatusShort(SHOW_INFO, &st);
  EXPECT_EQ(log.text(),
            "Frequency: 9.00 GHZ\n"
            "Coefficients: A = 1.00  B = 2.00  C = 3.00  D = 4.00  E = 5.00  F = 6.00\n\n"
            "Frequency: 0.00 GHZ\n"
            "Coefficients: A = 0.12  B = 0.00  C = 0.00  D = 0.00  E = 0.00  F = 0.50\n\n"
            "Frequency: 2.40 GHZ\n"
            "Coefficients: A = 0.00  B = 0.00  C = 0.00  D = 0.00  E = 0.00  F = 0.00\n\n"
            "Frequency: 9.00 GHZ\n"
            "Coefficients: A = 0.00  B = 0.00  C = 0.00  D = 0.00  E = 0.00  F = 0.00\n\n"
            "\n\n");

  // Null arguments do nothing; a cluster without coefficients prints only
  // the closing lines.
  CreateEnergyCoeffsStatusShort(nullptr, &st, string(""));
  CreateEnergyCoeffsStatusShort(&cluster, nullptr, string(""));
  CvCluster bare;
  ENERGY_COEFFS_STATUS none;
  CreateEnergyCoeffsStatusShort(&bare, &none, string(""));
  log.clear();
  DisplayEnergyCoeffsStatusShort(SHOW_INFO, &none);
  EXPECT_EQ(log.text(), "\n\n");
}

// The line of a region is its name, a colon and its manager. Missing texts leave just ": ", and a
// null record prints nothing.
TEST_F(CvsClusterListingsTest, RegionAndConfigLines) {
  char name[] = "rA";
  char mgr[] = "a1";
  REGION_STATUS full = {name, mgr};
  REGION_STATUS empty = {nullptr, nullptr};
  CaptureLog log(D_ALWAYS);
  DisplayRegionFormat(&full);
  DisplayRegionFormat(&empty);
  DisplayRegionFormat(nullptr);
  DisplayConfigEntryLongFormat("KEY", "value");
  DisplayConfigEntryLongFormat("KEY", nullptr);
  const std::string sep = std::string(79, '=') + "\n";
  // The two configuration calls together give one KEY line between two separators: a null value
  // adds no line of its own.
  EXPECT_EQ(log.text(), "rA: a1\n: \n" + sep + "KEY = value\n" + sep);
}

}  // namespace
