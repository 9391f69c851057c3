// The two option passes of cvrstatus (what each command line selects, and
// the message and exit status of each refused one), the topology test and
// the super-node tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "CvrStatusCommand.h"
#include "CvsGlobals.h"
#include "CvsOptions.h"
#include "sdo/ProtocolVersion.h"
#include "util/Ref.h"

namespace {

// Runs the level set-up and both passes as the program does over
// "cvrstatus" and the words; keeps what they printed and answered (-1 =
// the run goes on).
struct Passes {
  CvsOptions o;
  int rc = -1;
  std::string printed;

  explicit Passes(std::vector<std::string> words, const char* level_env = nullptr) {
    W_option = 0;
    T_option = 0;
    Cmd_Debug = 0;
    if (level_env)
      setenv("CORVA_STATUS_LEVEL", level_env, 1);
    else
      unsetenv("CORVA_STATUS_LEVEL");
    words.insert(words.begin(), "cvrstatus");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    testing::internal::CaptureStderr();
    CvsInitialLevel(o);
    rc = CvsFirstPass(argc, argv.data(), o);
    if (rc == -1) rc = CvsSecondPass(argc, argv.data(), o);
    printed = testing::internal::GetCapturedStderr();
    unsetenv("CORVA_STATUS_LEVEL");
  }
  ~Passes() { CvsFreeOptions(o); }
};

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += w + " ";
  return line;
}

const char* const kUsage = "cvrstatus: Usage: cvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] [-e]";

std::string conflict(const char* option, const char* list) {
  return std::string("cvrstatus: 2512-039 The ") + option +
         " option is not compatible with any of the following options: " + list + ".\n";
}

TEST(CvsOptions, RefusedCommandLinesPrintTheirMessageAndExitStatus) {
  struct Refused {
    std::vector<std::string> words;
    std::string message;  // a part of what is printed
    bool usage;           // whether the short usage follows
  };
  const Refused cases[] = {
      {{"-l", "-f", "%n"}, conflict("-f", "-r, -l, -a, -R, -M, -d, -L"), true},
      // The order decides which option is refused.
      {{"-f", "%n", "-l"}, conflict("-l", "-f, -r, -R, -M, -d, -a"), true},
      {{"-e", "-l"}, conflict("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L"), true},
      {{"-l", "-e"}, conflict("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L"), true},
      {{"node1", "-e"}, conflict("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L"), true},
      {{"-e", "-T", "sector_001"}, conflict("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L"), true},
      {{"-M", "-R"}, conflict("-R", "-f, -r, -l, -a, -M, -d, -L"), true},
      {{"-h", "a", "-d"}, conflict("-d", "-l, -a, -f, -r, -M, -R, -h, -L"), true},
      {{"-d", "-h", "a"}, conflict("-h", "-d"), true},
      // -L is read in the first pass: -a sees it whichever comes first.
      {{"-a", "-L", "machine"}, conflict("-a", "-l, -f, -r, -R, -M, -d, -L"), true},
      {{"-L", "machine", "-a"}, conflict("-a", "-l, -f, -r, -R, -M, -d, -L"), true},
      {{"-l", "-r", "%n"}, conflict("-r", "-f, -l, -R, -M, -d, -a, -L"), true},
      {{"-l", "-M"}, conflict("-M", "-f, -r, -l, -a, -d, -L"), true},
      {{"-h", "a", "-T", "sector_001"}, conflict("-T", "-P, -B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r, -L"),
       true},
      {{"-L", "bogus"},
       "cvrstatus: 2512-290 No valid query level was specified. A valid query level is required with the -L "
       "option.\n",
       false},
      {{"-L"}, "cvrstatus: 2512-290 No valid query level was specified.", false},
      {{"-T"},
       "cvrstatus: 2512-307 No valid topology group was specified. A valid topology group is required with the "
       "-T option.\n",
       false},
      {{"-f"}, "cvrstatus: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
       true},
      {{"-f", "n"}, "cvrstatus: 2512-296 An invalid category", true},
      {{"-r", "n"}, "cvrstatus: 2512-296 An invalid category", true},
      {{"a", "-W", "b"}, kUsage, true},
      {{"-X"}, kUsage, true},
  };
  for (const Refused& c : cases) {
    Passes p(c.words);
    EXPECT_EQ(p.rc, 1) << joined(c.words) << "\n" << p.printed;
    EXPECT_NE(p.printed.find(c.message), std::string::npos) << joined(c.words) << "\n" << p.printed;
    EXPECT_EQ(p.printed.find(kUsage) != std::string::npos, c.usage) << joined(c.words) << "\n" << p.printed;
  }
}

TEST(CvsOptions, AcceptedCommandLinesSelectTheListingAndTheLevel) {
  struct Accepted {
    std::vector<std::string> words;
    const char* level_env;
    int display;
    QueryLevel level;
    int T;
    int hosts;  // the host list's length, -1 for none
  };
  const Accepted cases[] = {
      {{}, nullptr, STATUS_SHORT_FORMAT, CLUSTER_LEVEL, 0, -1},
      {{}, "machine", STATUS_SHORT_FORMAT, MACHINE_LEVEL, 0, -1},
      {{}, "nonsense", STATUS_SHORT_FORMAT, CLUSTER_LEVEL, 0, -1},
      // Host names keep the level.
      {{"node1", "node2"}, nullptr, STATUS_SHORT_FORMAT, CLUSTER_LEVEL, 0, 2},
      {{"-h", "node1"}, "machine_group", STATUS_SHORT_FORMAT, MACHINE_GROUP_LEVEL, 0, 1},
      // A later -h list replaces the operands; operands after -h are passed over.
      {{"a", "b", "-h", "c"}, nullptr, STATUS_SHORT_FORMAT, CLUSTER_LEVEL, 0, 1},
      {{"-h", "c", "-W", "a", "b"}, nullptr, STATUS_SHORT_FORMAT, CLUSTER_LEVEL, 0, 1},
      {{"-L", "SUPER"}, nullptr, STATUS_SUPER_FORMAT, SUPER_LEVEL, 0, -1},
      {{"-L", "across_super"}, nullptr, STATUS_SUPER_FORMAT, ACROSS_SUPER_LEVEL, 0, -1},
      {{"-L", "machine_group"}, nullptr, STATUS_SHORT_FORMAT, MACHINE_GROUP_LEVEL, 0, -1},
      // -l leaves the level alone.
      {{"-l"}, nullptr, STATUS_LONG_FORMAT, CLUSTER_LEVEL, 0, -1},
      {{"-l", "-L", "machine"}, nullptr, STATUS_LONG_FORMAT, MACHINE_LEVEL, 0, -1},
      {{"-a"}, nullptr, STATUS_ADAPTER_LONG_FORMAT, MACHINE_LEVEL, 0, -1},
      {{"-d"}, nullptr, STATUS_REGION_MGR_FORMAT, MACHINE_LEVEL, 0, -1},
      {{"-R"}, nullptr, STATUS_MACH_RES_FORMAT, MACHINE_LEVEL, 0, -1},
      {{"-R", "-M"}, nullptr, STATUS_MACH_MCM_FORMAT, MACHINE_LEVEL, 0, -1},
      {{"-M", "node1"}, nullptr, STATUS_MACH_MCM_FORMAT, MACHINE_LEVEL, 0, 1},
      {{"-e"}, "machine", STATUS_SHORT_FORMAT, CLUSTER_LEVEL, 0, -1},
      // -e takes the words after it and drops them.
      {{"-e", "node1"}, nullptr, STATUS_SHORT_FORMAT, CLUSTER_LEVEL, 0, -1},
      {{"-T", "supernode_001"}, nullptr, STATUS_SHORT_FORMAT, MACHINE_LEVEL, 1, -1},
      {{"-T", "supernode_001", "-l"}, nullptr, STATUS_LONG_FORMAT, MACHINE_LEVEL, 1, -1},
  };
  for (const Accepted& c : cases) {
    Passes p(c.words, c.level_env);
    std::string line = joined(c.words) + (c.level_env ? c.level_env : "");
    ASSERT_EQ(p.rc, -1) << line << "\n" << p.printed;
    EXPECT_EQ(p.o.display_choice, c.display) << line;
    EXPECT_EQ(p.o.query_level, c.level) << line;
    EXPECT_EQ(T_option, c.T) << line;
    int hosts = -1;
    if (p.o.hostlist)
      for (hosts = 0; p.o.hostlist[hosts];) ++hosts;
    EXPECT_EQ(hosts, c.hosts) << line;
  }
  Passes t({"-T", "segment_003"});
  EXPECT_EQ(t.o.super_group, "segment_003");
  Passes flags({"-W", "-D", "-L", "machine"});
  EXPECT_EQ(W_option, 1);
  EXPECT_EQ(Cmd_Debug, 1);
  EXPECT_EQ(flags.o.L_option, 1);
}

TEST(CvsOptions, HelpRequestsPrintAndEndWell) {
  Passes usage({"-?"});
  EXPECT_EQ(usage.rc, 0);
  EXPECT_EQ(usage.printed,
            "cvrstatus: Usage: cvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] [-e] [-f category_list] [-r "
            "category_list] [-h hostlist | hostlist] [-L {cluster | machine_group | machine}]\n");
  Passes help({"-H"});
  EXPECT_EQ(help.rc, 0);
  EXPECT_EQ(help.printed.rfind(usage.printed + "\n                Options:\n\n", 0), 0u) << help.printed;
  EXPECT_NE(help.printed.find("\n                %n     Machine Name\n"), std::string::npos) << help.printed;
  EXPECT_NE(help.printed.find("\n                %cm    CustomMetric\n\n                -r category_list\n\n"),
            std::string::npos)
      << help.printed;
  const std::string last = "                NOTE: -L is mutually exclusive from -R, -F, -M, -a, -C, -P, -f, -r "
                           "options.\n\n\n";
  ASSERT_GE(help.printed.size(), last.size());
  EXPECT_EQ(help.printed.substr(help.printed.size() - last.size()), last);
  Passes version({"-v"});
  EXPECT_EQ(version.rc, 0);
  EXPECT_EQ(version.printed.rfind("cvrstatus        ", 0), 0u) << version.printed;
  EXPECT_NE(version.printed.find("  " + std::to_string(CV_PROTOCOL_VERSION) + "\n"), std::string::npos)
      << version.printed;
}

// A machine with the four topology numbers and the execution daemon state.
struct TestMachine {
  Ref<CvMachine> ref{new CvMachine("node.test"), "test"};
  CvMachine* m = ref.get();
  TestMachine(int node, int segment, int shuffle, int sector, const char* state = "Idle") {
    m->set_super_node(node);
    m->set_super_segment(segment);
    m->set_shuffle_exchange_segment(shuffle);
    m->set_sector(sector);
    m->set_startd_state(string(state));
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;
};

TEST(CvsSuperTables, NumbersWithoutASlotAreSkipped) {
  CvsSuperTables tables;
  TestMachine a(1, 2, 3, 4), b(1, 2, -1, 5, "Busy"), c(511, 6, 7, -2), d(512, -5, 100, 0), e(-3, -1, -1, -1);
  for (TestMachine* t : {&a, &b, &c, &d, &e}) {
    CvsCountSuper(tables, t->m);
    CvsCountAcrossSuper(tables, t->m);
  }
  struct Slot {
    SUPER_STATUS* slot;
    const char* group;
    int machs, idle;
  };
  const Slot used[] = {
      {&tables.nodes[1], "supernode_001", 2, 1}, {&tables.nodes[511], "supernode_511", 1, 1},
      {&tables.across[0][2], "segment_002", 2, 1}, {&tables.across[1][3], "shuffle_003", 1, 1},
      {&tables.across[2][4], "sector_004", 1, 1},  {&tables.across[2][5], "sector_005", 1, 0},
      {&tables.across[2][0], "sector_000", 1, 1},
  };
  int named = 0;
  for (SUPER_STATUS& s : tables.nodes) named += s.group != nullptr;
  for (auto& row : tables.across)
    for (SUPER_STATUS& s : row) named += s.group != nullptr;
  EXPECT_EQ(named, static_cast<int>(sizeof used / sizeof used[0]));
  for (const Slot& u : used) {
    ASSERT_NE(u.slot->group, nullptr) << u.group;
    EXPECT_STREQ(u.slot->group, u.group);
    EXPECT_EQ(u.slot->machs_num, u.machs) << u.group;
    EXPECT_EQ(u.slot->idle_machs, u.idle) << u.group;
  }
  CvsFreeSuperTables(tables);
  EXPECT_EQ(tables.nodes[1].group, nullptr);
}

TEST(CvsTopology, AMachineBelongsToTheGroupsOfItsNumbers) {
  TestMachine m(1, 2, 3, -1);
  struct Case {
    const char* group;
    bool in;
  };
  const Case cases[] = {{"supernode_001", true}, {"segment_002", true}, {"shuffle_003", true},
                        {"sector_003", false},   {"supernode_002", false}, {"sector_-01", false},
                        {"", false},             {"supernode_1", false}};
  for (const Case& c : cases) EXPECT_EQ(CvsInTopologyGroup(m.m, string(c.group)), c.in) << c.group;
}

}  // namespace
