// cvrstatus as users run it: command lines it refuses and a resource
// manager nobody serves, against a configuration without daemons; then its
// listings against a fixture resource manager that answers with machines
// of known topology numbers, names and states.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "config/MachineGroupStatus.h"
#include "fwork/AllCommands.h"
#include "tests/system/common/CapturedRun.h"
#include "tests/system/common/ListingRows.h"
#include "tests/system/common/FixtureResMgr.h"
#include "tests/system/common/FreePort.h"
#include "util/Ref.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Each test starts the real command as a child process through run_cvrstatus and judges it by exit
// status, by printed text and, where a fixture resource manager runs, by the queries that manager
// recorded. A test class's SetUp writes the master configuration into its own temporary directory
// and keeps the path in config, which the child receives through CORVA_CONFIG. Where a fixture
// manager is used, its objects have to be added and it has to be started before the configuration
// is written, because the file names its port. Expected counts and rows are worked out from the
// numbers given to the machines, cluster, region and group during setup, so changing one of those
// numbers changes expectations further down.
const char* const kUsage =
    "cvrstatus: Usage: cvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] [-e] [-f category_list] [-r "
    "category_list] [-h hostlist | hostlist] [-L {cluster | machine_group | machine}]";

// Runs cvrstatus with the words on the master configuration file config:
// its exit status; standard output and error together in printed (through
// the file out).
int run_cvrstatus(const std::string& config, const std::vector<std::string>& words, const std::string& out,
                  std::string& printed) {
  // The words follow the program name in argv unchanged and in order, which matters because some
  // refusals depend on which option comes first. CORVA_STATUS_LEVEL is removed from the child's
  // environment so that a value set in the shell running the tests cannot reach the command.
  CapturedRun run;
  run.program = CVR_CVRSTATUS_BIN;
  run.argv = {"cvrstatus"};
  run.argv.insert(run.argv.end(), words.begin(), words.end());
  run.out = out;
  run.set = {{"CORVA_CONFIG", config}};
  run.unset = {"CORVA_STATUS_LEVEL"};
  std::string all;
  int rc = run.run(all);
  // Without a MUNGE daemon the connection preamble complains first; what
  // the command prints after it is the same.
  printed.clear();
  // The output is split and put back together line by line, and rfind with position 0 matches only
  // a line that begins with the complaint. Each kept line gets a newline, even a last one that had
  // none, so the exact comparisons in the tests cannot tell whether the final newline was printed.
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("cvrstatus: no MUNGE credential for the connection preamble", 0) != 0) printed += line + "\n";
  return rc;
}

// Used for failure messages only; each word is followed by a space, and an empty command line
// gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += w + " ";
  return line;
}

// The list has to be spelled in the order the command prints it, since callers compare the whole
// line exactly.
std::string conflict(const char* option, const char* list) {
  return std::string("cvrstatus: 2512-039 The ") + option +
         " option is not compatible with any of the following options: " + list + ".";
}

// cvrstatus without a cluster: a configuration whose resource manager port
// nobody listens on.
class CvrStatusAlone : public ::testing::Test {
 protected:
  // dir and port are initialised as members before SetUp runs, so both are ready when the file is
  // written. No resource manager is started in this class, and any test that needs an answer
  // belongs to one of the fixture classes.
  void SetUp() override { config = FixtureResMgr::writeConfig(dir.path(), port); }
  int run(const std::vector<std::string>& words, std::string& printed) {
    return run_cvrstatus(config, words, dir.file("out"), printed);
  }
  TempDir dir{"cvrstatus"};
  int port = free_port();
  std::string config;
};

TEST_F(CvrStatusAlone, RefusedCommandLinesEndWithTheirMessage) {
  // usage says whether the usage text must appear anywhere in the output. False is checked as
  // strictly as true: a bad -L or -T value must give its message without the usage.
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
    bool usage;
  };
  const Case cases[] = {
      {{"-l", "-f", "%n"}, conflict("-f", "-r, -l, -a, -R, -M, -d, -L"), true},
      // The order decides: -f first gives -l's list.
      {{"-f", "%n", "-l"}, conflict("-l", "-f, -r, -R, -M, -d, -a"), true},
      {{"-e", "-l"}, conflict("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L"), true},
      {{"-f"}, "cvrstatus: 2512-296 An invalid category associated with -f or -r option has been specified.", true},
      {{"-f", "name"}, "cvrstatus: 2512-296 An invalid category associated with -f or -r option has been specified.",
       true},
      {{"-L", "bogus"},
       "cvrstatus: 2512-290 No valid query level was specified. A valid query level is required with the -L option.",
       false},
      {{"-T"},
       "cvrstatus: 2512-307 No valid topology group was specified. A valid topology group is required with the -T "
       "option.",
       false},
      {{"node1", "-W", "node2"}, kUsage, true},
      {{"-d", "-h", "node1"}, conflict("-h", "-d"), true},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_EQ(run(c.words, printed), 1) << joined(c.words) << "\n" << printed;
    // Only the text before the first newline is compared. If nothing was printed, find returns
    // npos and substr yields the empty string, so the case fails with a readable difference and
    // does not throw.
    EXPECT_EQ(printed.substr(0, printed.find('\n')), c.first_line) << joined(c.words) << "\n" << printed;
    EXPECT_EQ(printed.find(kUsage) != std::string::npos, c.usage) << joined(c.words) << "\n" << printed;
  }
  std::string printed;
  // Asking for help is no refusal: the status is 0, and the usage line is the entire output.
  EXPECT_EQ(run({"-?"}, printed), 0);
  EXPECT_EQ(printed, std::string(kUsage) + "\n");
}

TEST_F(CvrStatusAlone, AResourceManagerNobodyServesIsReportedWithItsHost) {
  const std::string expected =
      std::string("cvrstatus: 2512-301 An error occurred while receiving data from the Corva_resource_mgr daemon on "
                  "host ") +
      FixtureResMgr::kHost + ".\n";
  // A machine listing, the plain summary and the region listing go through the same failure.
  // Comparing the entire output also proves that the message appears once and that no header or
  // partial listing comes with it.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"-L", "machine"}, {}, {"-d"}}) {
    std::string printed;
    EXPECT_EQ(run(words, printed), 1) << joined(words) << "\n" << printed;
    EXPECT_EQ(printed, expected) << joined(words);
  }
}

// A machine as the resource manager answers it.
Ref<CvMachine> machine(const std::string& name, int node, int segment, int shuffle, int sector,
                       const char* state = "Idle") {
  // The Ref owns the new machine. The numbers are stored as given, without a range check here, so
  // a test can pass -1 or 600 to describe a machine that a table should leave out.
  Ref<CvMachine> m(new CvMachine(name.c_str()), "CvrStatusOnFixture");
  m->set_super_node(node);
  m->set_super_segment(segment);
  m->set_shuffle_exchange_segment(shuffle);
  m->set_sector(sector);
  m->set_startd_state(string(state));
  return m;
}

// cvrstatus against the fixture resource manager. The machine with the
// 35-character name carries numbers no table has a slot for.
class CvrStatusOnFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // These four rows are the source of the counts below. For instance, super node 1 holds node001
    // and node002, and since node002 is Busy its row reads 2 machines, 1 idle. Adding a machine or
    // changing a state means working out the expected rows again.
    machines = {machine("node001", 1, 2, 3, 4), machine("node002", 1, 2, -1, 5, "Busy"),
                machine("node003", 2, 0, 3, -1), machine(kLongName, 600, 6, -2, 9)};
    for (Ref<CvMachine>& m : machines) resmgr.add(QueryMachinesCmd, m.get());
    // Called from SetUp and not from a constructor, so the override of a derived class runs, and
    // before start so that its objects are among the answers from the first query on.
    add_objects();
    // A failed start leaves SetUp here, and the test body is then not run; the port is read for
    // the configuration only after a successful start.
    ASSERT_GT(resmgr.start(), 0);
    config = FixtureResMgr::writeConfig(dir.path(), resmgr.port());
  }
  int run(const std::vector<std::string>& words, std::string& printed) {
    return run_cvrstatus(config, words, dir.file("out"), printed);
  }
  // More answers, given before the fixture starts.
  virtual void add_objects() {}
  // The queries sent since the last call.
  std::vector<int> new_queries() {
    std::vector<int> all = resmgr.queries();
    // The manager's record only grows from the test's point of view, and seen_ marks how much of
    // it was already handed out. With 2 queries seen and 4 recorded, the last two are returned.
    // The min keeps the start iterator inside the vector should the record be shorter than the
    // mark.
    std::vector<int> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  static constexpr const char* kLongName = "a-machine-name-of-35-characters.xyz";
  size_t seen_ = 0;
  // Declared before resmgr and therefore destroyed after it: these Refs still hold the machines,
  // passed on as raw pointers, while the manager is taken down.
  std::vector<Ref<CvMachine>> machines;
  FixtureResMgr resmgr;
  TempDir dir{"cvrstatus"};
  std::string config;
};

TEST_F(CvrStatusOnFixture, SuperNodeListingsCountOnlyNumbersWithASlot) {
  std::string printed;
  ASSERT_EQ(run({"-L", "SUPER"}, printed), 0) << printed;
  struct Row {
    const char* group;
    const char* machines;
    const char* idle;
  };
  // The machine with super node 600 must leave no row, which the search for supernode_600 over the
  // whole text checks.
  for (const Row& r : {Row{"supernode_001", "2", "1"}, Row{"supernode_002", "1", "1"}})
    EXPECT_EQ(row_of(printed, r.group), (std::vector<std::string>{r.group, r.machines, r.idle})) << printed;
  EXPECT_EQ(printed.find("supernode_600"), std::string::npos) << printed;

  ASSERT_EQ(run({"-L", "ACROSS_SUPER"}, printed), 0) << printed;
  // Traced from the setup: segment 2 has node001 and the busy node002, so 2 and 1; segment 0 is a
  // real group, holding node003; shuffle 3 has node001 and node003, both idle, so 2 and 2; sector
  // 5 has only node002, so 1 and 0.
  for (const Row& r : {Row{"segment_002", "2", "1"}, Row{"segment_000", "1", "1"}, Row{"shuffle_003", "2", "2"},
                       Row{"sector_004", "1", "1"}, Row{"sector_005", "1", "0"}})
    EXPECT_EQ(row_of(printed, r.group), (std::vector<std::string>{r.group, r.machines, r.idle})) << printed;
  // All three values belong to the long-named machine. Its shuffle number -2, padded to three
  // characters as 3 becomes 003, would show as -02.
  for (const char* absent : {"segment_006", "shuffle_-02", "sector_009"})
    EXPECT_EQ(printed.find(absent), std::string::npos) << absent << "\n" << printed;
}

TEST_F(CvrStatusOnFixture, TopologyGroupKeepsOnlyItsMachines) {
  std::string printed;
  ASSERT_EQ(run({"-T", "supernode_001"}, printed), 0) << printed;
  EXPECT_FALSE(row_of(printed, "node001").empty()) << printed;
  EXPECT_FALSE(row_of(printed, "node002").empty()) << printed;
  EXPECT_TRUE(row_of(printed, "node003").empty()) << printed;
  // Searching for the beginning of the name also catches a listing that shortens it to fit a
  // column.
  EXPECT_EQ(printed.find("a-machine-name"), std::string::npos) << printed;
  // No summary with -T.
  EXPECT_EQ(printed.find("Total Machines"), std::string::npos) << printed;
}

TEST_F(CvrStatusOnFixture, TheStandardListingHasItsHeaderRowsAndSummary) {
  std::string printed;
  ASSERT_EQ(run({"-L", "machine"}, printed), 0) << printed;
  auto all = rows(printed);
  ASSERT_FALSE(all.empty()) << printed;
  // A row without words would have no first element, hence the test for empty before reading it.
  EXPECT_EQ(all[0].empty() ? "" : all[0][0], "Name") << printed;
  for (const char* name : {"node001", "node002", "node003"}) EXPECT_FALSE(row_of(printed, name).empty()) << printed;
  EXPECT_NE(printed.find("Total Machines"), std::string::npos) << printed;
  // The machine query went out without a host list.
  std::vector<std::string> asked = resmgr.hostsAsked(QueryMachinesCmd);
  // back() on an empty vector is undefined, so the test stops here if no machine query was
  // recorded.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), "");
}

TEST_F(CvrStatusOnFixture, ResourceAndMcmListingsOfMachinesWithoutThem) {
  struct Case {
    std::vector<std::string> words;
    const char* what;
  };
  // With both -R and -M only the MCM message is expected. The case with a host name has to stay
  // last, because the check after the loop reads the host list of the latest machine query.
  for (const Case& c : {Case{{"-R"}, "consumable resources"}, Case{{"-M"}, "MCMs"},
                        Case{{"-R", "-M", kLongName}, "MCMs"}}) {
    std::string printed;
    EXPECT_EQ(run(c.words, printed), 0) << joined(c.words) << "\n" << printed;
    EXPECT_EQ(printed, std::string("cvrstatus: No machine in the list of specified machine(s) is configured to use ") +
                           c.what + ".\n")
        << joined(c.words);
  }
  std::vector<std::string> asked = resmgr.hostsAsked(QueryMachinesCmd);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), kLongName);
}

TEST_F(CvrStatusOnFixture, WithoutMachineGroupsTheGroupListingHasTheOthersRowOnly) {
  std::string printed;
  ASSERT_EQ(run({"-L", "machine_group"}, printed), 0) << printed;
  auto all = rows(printed);
  // Exactly two rows: the header and OTHERS, with nothing printed for groups that do not exist.
  ASSERT_EQ(all.size(), 2u) << printed;
  EXPECT_EQ(all[0].empty() ? "" : all[0][0], "GROUP_NAME") << printed;
  // Four machines came back for "others".
  std::vector<std::string> others = row_of(printed, "OTHERS");
  ASSERT_FALSE(others.empty()) << printed;
  EXPECT_EQ(others.back(), "4") << printed;
  // This is the first call in the test, so it returns everything sent since the start; the machine
  // query must precede the group query.
  EXPECT_EQ(new_queries(), (std::vector<int>{QueryMachinesCmd, QueryMachineGroupCmd}));
  EXPECT_EQ(resmgr.hostsAsked(QueryMachinesCmd), std::vector<std::string>{"others"});
}

// The fixture with a cluster of four configured machines (one never heard
// of), one region and one machine group as well.
class CvrStatusOnFullFixture : public CvrStatusOnFixture {
 protected:
  void add_objects() override {
    cluster = Ref<CvCluster>(new CvCluster, "CvrStatusOnFullFixture");
    Vector<string> list;
    for (const char* n : {"node001", "node002", "node003", "node004"}) list.insert(string(n));
    cluster->set_strings(CV_VarMachineList, list);
    // The status is filled in place through the pointer. The figures differ between schedd and
    // startd (2 of 3, 3 of 4), so a listing that mixed them up would show. The four listed
    // machines with node004 absent also give 3 of 4, and the two should be kept in step.
    ClusterStatus& st = *cluster->status();
    st.schedd_total = 3;
    st.schedd_available = 2;
    st.job_steps_in_queue = 7;
    st.startd_total = 4;
    st.startd_available = 3;
    st.tasks_running = 5;
    st.absent_machines.insert(string("node004"));
    resmgr.add(QueryClustersCmd, cluster.get());

    region = Ref<CvRegion>(new CvRegion, "CvrStatusOnFullFixture");
    region->set_name("regionA");
    Vector<string> managers;
    // The same host is the only listed manager and the active one, which is what the expected 1/1
    // in the summary and the host after "regionA:" rest on.
    managers.insert(string(FixtureResMgr::kHost));
    region->set_region_mgr_list(managers);
    region->set_activeRegMgr(FixtureResMgr::kHost);
    resmgr.add(QueryRegionsCmd, region.get());

    group = Ref<CvMachineGroup>(new CvMachineGroup, "CvrStatusOnFullFixture");
    group->setMyName("rack1");
    // Schedd has 1 available of 2 and startd 2 of 2, printed as 1/2 and 2/2 with the available
    // number first. Counters not set here are expected as 0 in the rack1 row.
    MachineGroupStatus& g = *group->status();
    g.num_machs = 2;
    g.schedd_total = 2;
    g.schedd_avail = 1;
    g.startd_total = 2;
    g.startd_avail = 2;
    resmgr.add(QueryMachineGroupCmd, group.get());
  }
  Ref<CvCluster> cluster;
  Ref<CvRegion> region;
  Ref<CvMachineGroup> group;
};

TEST_F(CvrStatusOnFullFixture, ListingsAskInOrderAndPrintWhatCameBack) {
  // Pads on the left to ten characters, so "3" becomes nine spaces and a 3. The size test comes
  // before the subtraction because 10 - s.size() would wrap around for a longer string, which is
  // returned as it is.
  auto R10 = [](const std::string& s) { return std::string(s.size() < 10 ? 10 - s.size() : 0, ' ') + s; };
  const std::string manager = std::string("The Resource Manager is defined on ") + FixtureResMgr::kHost;
  struct Case {
    std::vector<std::string> words;
    std::vector<int> sent;                       // the queries, in order
    std::vector<std::string> lines;              // whole lines the listing holds
    std::vector<std::vector<std::string>> rows;  // rows the listing holds, as their words
  };
  const Case cases[] = {
      // No options: the regions, then the cluster's summary.
      {{},
       {QueryRegionsCmd, QueryClustersCmd},
       {"Active   " + R10("3") + "/4", "RegionMgr" + R10("1") + "/1", manager, "Absent:   " + R10("1")},
       {}},
      {{"-d"}, {QueryRegionsCmd}, {std::string("regionA: ") + FixtureResMgr::kHost}, {}},
      // The machines of no group ("others") first, then the groups.
      {{"-L", "machine_group"},
       {QueryMachinesCmd, QueryMachineGroupCmd},
       {},
       {{"GROUP_NAME", "Schedd", "InQ", "Act", "Startd", "Run", "NMachs"},
        {"rack1", "1/2", "0", "0", "2/2", "0", "2"},
        // The four machines the fixture answers for "others".
        {"OTHERS", "4/0", "0", "0", "4/0", "0", "4"}}},
      // -l at the machine level reads the regions first.
      {{"-l", "-L", "machine"},
       {QueryRegionsCmd, QueryMachinesCmd},
       {"Name                = node001", "Name                = node002", "Name                = node003"},
       {}},
  };
  for (const Case& c : cases) {
    std::string printed;
    ASSERT_EQ(run(c.words, printed), 0) << joined(c.words) << "\n" << printed;
    // Must be called once after each run, since it moves the mark on; a skipped call would add
    // this case's queries to the next one's.
    EXPECT_EQ(new_queries(), c.sent) << joined(c.words);
    std::vector<std::string> lines;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Lines are compared whole, spacing included, whereas the rows below are compared word by word
    // and ignore column widths. In both, further output is allowed.
    for (const std::string& want : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
          << joined(c.words) << ": no line \"" << want << "\"\n"
          << printed;
    for (const std::vector<std::string>& row : c.rows)
      EXPECT_EQ(row_of(printed, row[0]), row) << joined(c.words) << "\n" << printed;
  }
  // This covers all the cases together and depends on their order: the group listing asks for
  // "others", then the long listing asks with an empty host list. The first two cases send no
  // machine query.
  EXPECT_EQ(resmgr.hostsAsked(QueryMachinesCmd), (std::vector<std::string>{"others", ""}));
}

// A resource manager with nothing to answer.
class CvrStatusOnEmptyFixture : public ::testing::Test {
 protected:
  // Nothing is added before the start, so each query finds no object. The class does not derive
  // from CvrStatusOnFixture, whose SetUp would supply machines.
  void SetUp() override {
    ASSERT_GT(resmgr.start(), 0);
    config = FixtureResMgr::writeConfig(dir.path(), resmgr.port());
  }
  FixtureResMgr resmgr;
  TempDir dir{"cvrstatus"};
  std::string config;
};

TEST_F(CvrStatusOnEmptyFixture, EmptyAnswersHaveTheirMessage) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
    std::vector<int> sent;  // the queries, in order
    std::string hosts;      // the host list of the machine query; "" = none sent
  };
  const Case cases[] = {
      // At the cluster level host names filter nothing: the cluster query
      // finds no cluster.
      {{"-h", "nosuch.host"},
       "cvrstatus: There is currently no machine status to report.\n",
       {QueryRegionsCmd, QueryClustersCmd},
       ""},
      // Machine queries for a host nobody knows.
      {{"-L", "machine", "-h", "nosuch.host"},
       "cvrstatus: There is currently no machine status to report.\n",
       {QueryMachinesCmd},
       "nosuch.host"},
      {{"-R", "nosuch.host"},
       "cvrstatus: There is currently no machine status to report.\n",
       {QueryMachinesCmd},
       "nosuch.host"},
      {{"-d"}, "cvrstatus: There is currently no region status to report.\n", {QueryRegionsCmd}, ""},
  };
  for (const Case& c : cases) {
    // Both counts are taken before the command runs, because the manager's record runs on across
    // the cases and only what this case adds may be judged.
    size_t before = resmgr.queries().size();
    size_t machine_queries = resmgr.hostsAsked(QueryMachinesCmd).size();
    std::string printed;
    // Having nothing to report is not an error: the status is 0, unlike the 1 expected when the
    // manager cannot be reached.
    EXPECT_EQ(run_cvrstatus(config, c.words, dir.file("out"), printed), 0) << joined(c.words) << "\n" << printed;
    EXPECT_EQ(printed, c.message) << joined(c.words);
    std::vector<int> queries = resmgr.queries();
    EXPECT_EQ(std::vector<int>(queries.begin() + static_cast<long>(std::min(before, queries.size())),
                               queries.end()),
              c.sent)
        << joined(c.words);
    std::vector<std::string> asked = resmgr.hostsAsked(QueryMachinesCmd);
    // An empty hosts means that the number of machine queries must not change. Otherwise exactly
    // one more must have been recorded, and that is asserted before its host list is read.
    if (c.hosts.empty()) {
      EXPECT_EQ(asked.size(), machine_queries) << joined(c.words);
    } else {
      ASSERT_EQ(asked.size(), machine_queries + 1) << joined(c.words);
      EXPECT_EQ(asked.back(), c.hosts) << joined(c.words);
    }
  }
}

}  // namespace
