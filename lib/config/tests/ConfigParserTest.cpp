/*
 * Writes small configuration files into a temporary directory, parses them and checks the
 * resulting stanzas, warnings and error messages. The parser fills tables that belong to the whole
 * process, so the fixture empties them after each test, and tests that read several times also do
 * so in between. Further tests feed the parser ready-made blocks instead of a file, and read the
 * master file that names the cluster configuration. Stanzas found by name come with a reference
 * that the test gives back with rel_ref.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "config/tests/ConfigTestSupport.h"
#include "net/Machine.h"
#include "util/CvError.h"

namespace {

// Gives each test its own directory and an environment without the master file variable, so that a
// setting of the user who runs the tests cannot redirect a read. TearDown puts both the
// environment and the configuration tables back.
class ConfigParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/cfgparserXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* env = getenv(CvMasterConfig::kPathVariable);
    had_env_ = env != nullptr;
    // Copied before the unsetenv below, since the pointer from getenv need not stay valid after
    // the environment changes.
    if (env) saved_env_ = env;
    unsetenv(CvMasterConfig::kPathVariable);
  }
  void TearDown() override {
    config_test::forget_reads();
    // had_env_ tells a variable that was set to an empty text from one that was not set at all;
    // saved_env_ is empty in both cases.
    if (had_env_)
      setenv(CvMasterConfig::kPathVariable, saved_env_.c_str(), 1);
    else
      unsetenv(CvMasterConfig::kPathVariable);
    std::string rm = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
  }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned. A second write under the same name replaces the
    // first.
    std::ofstream(path) << text;
    return path;
  }

  // The message of the CvError fn throws, or "" when it throws none.
  template <class F>
  static std::string error_of(F fn) {
    try {
      // CvError is thrown as a pointer, so whoever catches it has to delete it. The message is
      // copied out first because it belongs to the error. Exceptions of other types pass through
      // and fail the test.
      fn();
    } catch (CvError* e) {
      std::string m = e->message().c_str();
      delete e;
      return m;
    }
    return "";
  }

  std::string dir_;
  bool had_env_ = false;
  std::string saved_env_;
};

// Default stanzas stand after the named stanzas of their kind on purpose, and lists mix commas and
// blanks, so that a parser which applies stanzas in file order or splits at commas alone fails the
// test below.
const char* kCluster =
    "# the test cluster\n"
    "CORVA_ADMIN = root, alice bob\n"
    "SCHEDD_INTERVAL = 30\n"
    "comm = /var/corva/comm\n"
    "SSHD_PORT_LIST = 2201, 2202 2203\n"
    "\n"
    "[machine node1]\n"
    "arch = x86_64\n"
    "region = east\n"
    "[machine node2]\n"
    "cpus = 8\n"
    "schedd_public = 0\n"
    "feature = gpu, ssd\n"
    "pool_list = 1 2 3\n"
    "[machine default]\n"
    "cpus = 2\n"
    "opsys = Linux\n"
    "[class batch]\n"
    "priority = 10\n"
    "[class default]\n"
    "nice = 5\n"
    "wall_clock_limit = 3600\n"
    "[user alice]\n"
    "default_class = batch\n"
    "[user default]\n"
    "default_class = small\n"
    "maxjobs = 4\n"
    "[group staff]\n"
    "admin = alice\n"
    "[region east]\n"
    "   # comment inside a stanza\n"
    "members = node1\n"
    "[machine group rack1]\n"
    "region = east\n";

TEST_F(ConfigParserTest, ClusterFileFillsTheModelByKindAndNameWithDefaultsApplied) {
  CvConfigParser p;
  p.parse_file(write("cluster.cfg", kCluster).c_str());
  EXPECT_TRUE(p.warnings().empty());
  // The count of completed reads goes from 0 to 1. It starts at 0 because forget_reads() resets it
  // after each test, whatever order the tests run in.
  EXPECT_EQ(CvConfig::global_config_count, 1);

  ASSERT_NE(CvConfig::this_cluster, nullptr);
  Vector<string> admins = CvConfig::this_cluster->get_administrator_list();
  // "root, alice bob" gives three names: a comma with a blank after it separates once and leaves
  // no empty entry, and a blank alone separates too.
  ASSERT_EQ(admins.size(), 3);
  EXPECT_STREQ(admins[0].c_str(), "root");
  EXPECT_STREQ(admins[2].c_str(), "bob");
  EXPECT_EQ(CvConfig::this_cluster->get_int(CV_VarScheddInterval), 30);
  EXPECT_STREQ(CvConfig::this_cluster->get_string(CV_VarCommDirectory).c_str(), "/var/corva/comm")
      << "keywords match without regard to case";
  Vector<int> sshd_ports = CvConfig::this_cluster->get_ints(CV_VarCvClusterSshdPorts);
  ASSERT_EQ(sshd_ports.size(), 3);
  EXPECT_EQ(sshd_ports[0], 2201);
  EXPECT_EQ(sshd_ports[2], 2203);

  // The default stanza stands after the named machines yet still applies to them.
  auto* node1 = dynamic_cast<CvMachine*>(CvConfig::find_stanza("node1", CV_MachineType));
  auto* node2 = dynamic_cast<CvMachine*>(CvConfig::find_stanza("node2", CV_MachineType));
  ASSERT_NE(node1, nullptr);
  ASSERT_NE(node2, nullptr);
  // The node1 stanza has no cpus line, so the 2 comes from the default machine stanza, while its
  // architecture is its own.
  EXPECT_EQ(node1->get_cpus(), 2);
  EXPECT_STREQ(node1->get_opsys().c_str(), "Linux");
  EXPECT_STREQ(node1->get_architecture().c_str(), "x86_64");
  EXPECT_STREQ(node1->getMyRegion().c_str(), "east");
  EXPECT_EQ(node2->get_cpus(), 8) << "a stanza's own value beats the default";
  EXPECT_TRUE(node1->is_public_schedd()) << "a scheduling daemon is public unless its stanza says not";
  EXPECT_FALSE(node2->is_public_schedd());
  Vector<string> features = node2->get_feature_list();
  ASSERT_EQ(features.size(), 2);
  EXPECT_STREQ(features[1].c_str(), "ssd");
  Vector<int> pools = node2->get_pool_list();
  ASSERT_EQ(pools.size(), 3);
  EXPECT_EQ(pools[2], 3);
  node1->rel_ref(nullptr);
  node2->rel_ref(nullptr);

  auto* batch = dynamic_cast<CvClass*>(CvConfig::find_stanza("batch", CV_ClassType));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->get_sysprio(), 10);
  EXPECT_EQ(batch->get_nice(), 5);
  EXPECT_EQ(batch->get_wall_clock_hard_limit(), 3600);
  batch->rel_ref(nullptr);

  struct Expect {
    int kind;
    const char* name;
    const char* key;
    const char* value;  // null: the stanza has no such key
  } cases[] = {
      {CV_UserType, "alice", "default_class", "batch"},
      {CV_UserType, "alice", "maxjobs", "4"},             // from the default user
      {CV_UserType, "nobody", "default_class", "small"},  // get_stanza falls back to the default
      {CV_GroupType, "staff", "admin", "alice"},
      {CV_GroupType, "staff", "maxjobs", nullptr},
      {CV_RegionType, "east", "members", "node1"},
  };
  // get_stanza() answers with the default stanza of the kind when the name is unknown, so "nobody"
  // gets "small", whereas find_stanza() after the loop gives null for the same name. The staff
  // case shows that defaults stay within their kind: maxjobs is set for the default user and must
  // not turn up in a group.
  for (const auto& c : cases) {
    CvConfig* s = CvConfig::get_stanza(c.name, c.kind);
    ASSERT_NE(s, nullptr) << c.name;
    // k is the same object as s under its own type, so the single rel_ref at the end of the pass
    // covers both.
    auto* k = dynamic_cast<CvKeywordStanza*>(s);
    ASSERT_NE(k, nullptr) << c.name;
    if (c.value)
      EXPECT_STREQ(k->keyword(c.key), c.value) << c.name << " " << c.key;
    else
      EXPECT_EQ(k->keyword(c.key), nullptr) << c.name << " " << c.key;
    s->rel_ref(nullptr);
  }
  EXPECT_EQ(CvConfig::find_stanza("nobody", CV_UserType), nullptr);

  // The label of a header is its last word, and the kind may be two words: "[machine group rack1]"
  // must give a group named rack1, not a machine.
  CvMachineGroup* rack = CvMachineGroup::find_machine_group("rack1");
  ASSERT_NE(rack, nullptr);
  EXPECT_STREQ(rack->get_region().c_str(), "east");
  rack->rel_ref(nullptr);
}

// Each case puts one bad line behind two good ones and expects the exact message. The good lines
// matter: they would show up in the tables if the parser applied lines as it read them.
TEST_F(ConfigParserTest, BadLinesThrowAnErrorNamingFileAndLineAndChangeNothing) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"[machine node3", "unterminated stanza header"},
      {"[machine]", "a stanza header needs a kind and a label"},
      {"[planet mars]", "unknown stanza kind \"planet\""},
      {"cpus 4", "expected \"key = value\""},
      {"= 4", "expected \"key = value\""},
      {"two words = 4", "expected \"key = value\""},
      {"cpus = many", "cpus needs an integer value"},
      {"pool_list = 1, x", "pool_list needs a list of integers"},
  };
  for (const auto& c : cases) {
    std::string file =
        write("bad.cfg", std::string("SCHEDD_INTERVAL = 30\n[machine node1]\n") + c.line + "\n");
    CvConfigParser p;
    std::string m = error_of([&] { p.parse_file(file.c_str()); });
    EXPECT_EQ(m, file + ", line 3: " + c.reason) << c.line;
    EXPECT_EQ(CvConfig::global_config_count, 0) << c.line;
    // Five of the eight reasons lack the word "needs" and get the stricter check that not even the
    // default cluster stanza was created.
    if (std::string(c.reason).find("needs") == std::string::npos) {
      EXPECT_EQ(CvConfig::find_stanza("default", CV_ClusterType), nullptr) << "syntax errors apply nothing";
    }
    // TearDown runs once for the whole test, so each pass has to clear the tables itself, or the
    // stanzas of one case would be found by the next.
    CvConfig::initialize();
    Machine::clearRegistry();
  }
}

TEST_F(ConfigParserTest, UnknownKeysAreReportedWithFileAndLineAndSkipped) {
  std::string file = write("unknown.cfg",
                           "NO_SUCH_KEYWORD = 1\n"
                           "SCHEDD_INTERVAL = 30\n"
                           "[machine node1]\n"
                           "colour = blue\n"
                           "cpus = 4\n");
  CvConfigParser p;
  p.parse_file(file.c_str());
  ASSERT_EQ(p.warnings().size(), 2u);
  EXPECT_EQ(p.warnings()[0],
            file + ", line 1: unknown keyword \"NO_SUCH_KEYWORD\" in the global keywords, skipped");
  EXPECT_EQ(p.warnings()[1],
            file + ", line 4: unknown keyword \"colour\" in the machine stanza \"node1\", skipped");
  EXPECT_EQ(CvConfig::this_cluster->get_int(CV_VarScheddInterval), 30);
  auto* node1 = dynamic_cast<CvMachine*>(CvConfig::find_stanza("node1", CV_MachineType));
  ASSERT_NE(node1, nullptr);
  EXPECT_EQ(node1->get_cpus(), 4);
  node1->rel_ref(nullptr);
}

// Stanzas kept elsewhere (as the configuration database gives them back)
// apply as a file's do; a bad value anywhere leaves the model as it was,
// also the stanzas before it; unknown keys are reported once.
TEST_F(ConfigParserTest, BlocksApplyAsAFilesStanzasAndABadValueAppliesNothing) {
  using B = CvConfigParser::Block;
  using L = CvConfigParser::Line;
  const std::vector<B> good = {
      B{CV_ClusterType, "default", 0, {L{"SCHEDD_INTERVAL", "45", 1}, L{"NO_SUCH_KEYWORD", "1", 2}}},
      B{CV_MachineType, "node1", 3, {L{"arch", "x86_64", 4}}},
      B{CV_MachineType, "default", 5, {L{"cpus", "6", 6}}},
      B{CV_UserType, "alice", 7, {L{"default_class", "batch", 8}}},
  };
  CvConfigParser p;
  p.apply_blocks(good, "the store");
  EXPECT_EQ(CvConfig::global_config_count, 1);
  ASSERT_NE(CvConfig::this_cluster, nullptr);
  EXPECT_EQ(CvConfig::this_cluster->get_int(CV_VarScheddInterval), 45);
  ASSERT_EQ(p.warnings().size(), 1u);
  EXPECT_EQ(p.warnings()[0],
            "the store, line 2: unknown keyword \"NO_SUCH_KEYWORD\" in the global keywords, skipped");
  auto* node1 = dynamic_cast<CvMachine*>(CvConfig::find_stanza("node1", CV_MachineType));
  ASSERT_NE(node1, nullptr);
  EXPECT_EQ(node1->get_cpus(), 6) << "the default machine, given after it, applies first";
  node1->rel_ref(nullptr);
  // Wipes what the good blocks left behind, since the failing cases below expect empty tables and
  // a count of 0.
  CvConfig::initialize();
  Machine::clearRegistry();
  CvConfig::global_config_count = 0;

  struct Case {
    const char* what;
    B bad;
    const char* message;
  } cases[] = {
      {"an integer", B{CV_MachineType, "node2", 9, {L{"cpus", "many", 10}}},
       "the store, line 10: cpus needs an integer value"},
      {"a class value", B{CV_ClassType, "batch", 9, {L{"priority", "high", 10}}},
       "the store, line 10: priority needs an integer value"},
      {"in a default stanza", B{CV_MachineType, "default", 9, {L{"pool_list", "1, x", 10}}},
       "the store, line 10: pool_list needs a list of integers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad block goes last, behind a cluster, two machine blocks and a user that are all valid.
    // Applying blocks one by one would leave those behind, so the checks look for each of them and
    // not for the bad block alone.
    std::vector<B> blocks = good;
    blocks.push_back(c.bad);
    CvConfigParser q;
    EXPECT_EQ(error_of([&] { q.apply_blocks(blocks, "the store"); }), c.message);
    EXPECT_EQ(CvConfig::global_config_count, 0);
    EXPECT_EQ(CvConfig::this_cluster, nullptr);
    EXPECT_EQ(CvConfig::find_stanza("default", CV_ClusterType), nullptr);
    EXPECT_EQ(CvConfig::find_stanza("node1", CV_MachineType), nullptr);
    EXPECT_EQ(CvConfig::find_stanza("alice", CV_UserType), nullptr);
  }
}

// A value the file gave is told apart from a default, however it reads: a
// warning about a value is for whoever wrote it.
TEST_F(ConfigParserTest, ValuesTheFileGaveAreMarkedAsGiven) {
  // Being given is separate from the value: JOB_LIMIT_POLICY is written as 0 and BIN as nothing,
  // and both must count as given, while two keys that the file leaves out must not.
  CvConfigParser p;
  p.parse_file(
      write("given.cfg",
            "JOB_LIMIT_POLICY = 0\nBIN =\n[machine default]\ncpus = 2\n[machine node1]\narch = x86_64\n")
          .c_str());
  CvCluster* c = CvConfig::this_cluster;
  ASSERT_NE(c, nullptr);
  struct Case {
    CV_Specification id;
    int given;
  } cases[] = {
      {CV_VarJobLimitPolicy, 1},  // given as 0, the default's value
      {CV_VarCvClusterBin, 1},    // given empty
      {CV_VarJobAcctQPolicy, 0},
      {CV_VarRestartsPerHour, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(c->is_given(k.id), k.given) << k.id;
  EXPECT_EQ(c->get_int(CV_VarRestartsPerHour), 5) << "unset, a crashed daemon is still restarted";
  // A named stanza inherits the marks of its kind's default with its values.
  auto* node1 = dynamic_cast<CvMachine*>(CvConfig::find_stanza("node1", CV_MachineType));
  ASSERT_NE(node1, nullptr);
  // node1 never mentions cpus. Both the 2 and its mark come from the default machine stanza, and
  // opsys, which neither stanza sets, stays unmarked.
  EXPECT_EQ(node1->get_cpus(), 2);
  EXPECT_EQ(node1->is_given(CV_VarCpus), 1);
  EXPECT_EQ(node1->is_given(CV_VarOpSys), 0);
  node1->rel_ref(nullptr);
}

// Both readers name the file and the system's reason, but the wording differs between the cluster
// file and the master file, so the message tells which of the two is missing.
TEST_F(ConfigParserTest, MissingFilesAreClearErrors) {
  std::string missing = dir_ + "/none.cfg";
  CvConfigParser p;
  EXPECT_EQ(error_of([&] { p.parse_file(missing.c_str()); }),
            missing + ": cannot open the configuration file: No such file or directory");
  CvMasterConfig m;
  EXPECT_EQ(error_of([&] { m.read(missing.c_str()); }),
            missing + ": cannot open the master configuration file: No such file or directory");
}

TEST_F(ConfigParserTest, MasterFileGivesItsKeysAndDefaultsForAbsentOnes) {
  // The built-in path shows only because SetUp removed the variable that would override it.
  EXPECT_STREQ(CvMasterConfig::path().c_str(), "/etc/Corva.cfg");
  CvMasterConfig full;
  // The last key is none that the reader has a getter for. It must not make the read throw,
  // because an error here would end the test.
  full.read(write("full.cfg",
                  "# master\n"
                  "CorvaUserid = batch\n"
                  "CorvaGroupid = batchgrp\n"
                  "CorvaDB = corvadsn\n"
                  "CorvaConfig = /x/cluster.cfg\n"
                  "CorvaConfigShmKey = 1234\n"
                  "SomethingElse = kept for others\n")
                .c_str());
  EXPECT_STREQ(full.userid().c_str(), "batch");
  EXPECT_STREQ(full.groupid().c_str(), "batchgrp");
  EXPECT_STREQ(full.db().c_str(), "corvadsn");
  EXPECT_STREQ(full.config().c_str(), "/x/cluster.cfg");
  EXPECT_EQ(full.config_shm_key(), 1234);

  CvMasterConfig sparse;
  // With only CorvaDB present, the user and group fall back to "corva", the configuration path to
  // an empty text and the key to 0.
  sparse.read(write("sparse.cfg", "CorvaDB = other\n").c_str());
  EXPECT_STREQ(sparse.userid().c_str(), "corva");
  EXPECT_STREQ(sparse.groupid().c_str(), "corva");
  EXPECT_STREQ(sparse.config().c_str(), "");
  EXPECT_EQ(sparse.config_shm_key(), 0);

  // The first line is valid and the second is not, so the read fails midway. This file has no
  // CorvaDB, so a reader that reset its values before parsing would have lost the "other" checked
  // below.
  std::string bad = write("bad.cfg", "CorvaUserid = a\nCorvaConfigShmKey = abc\n");
  EXPECT_EQ(error_of([&] { sparse.read(bad.c_str()); }),
            bad + ", line 2: CorvaConfigShmKey needs an integer value");
  EXPECT_STREQ(sparse.db().c_str(), "other") << "a failed read keeps the earlier values";
}

// Follows the whole chain: the variable names the master file, its CorvaConfig names the cluster
// file, and the interval of 45 can only come from there.
TEST_F(ConfigParserTest, CorvaConfigVariablePointsEveryReaderAtAnotherMasterFile) {
  std::string cluster = write("cluster.cfg", "SCHEDD_INTERVAL = 45\n");
  std::string master = write("Corva.cfg", "CorvaConfig = " + cluster + "\n");
  setenv(CvMasterConfig::kPathVariable, master.c_str(), 1);
  EXPECT_EQ(std::string(CvMasterConfig::path().c_str()), master);

  CvMasterConfig m;
  CvConfigParser p;
  p.read_configuration(m);
  EXPECT_EQ(std::string(m.file().c_str()), master);
  ASSERT_NE(CvConfig::this_cluster, nullptr);
  EXPECT_EQ(CvConfig::this_cluster->get_int(CV_VarScheddInterval), 45);

  // A master file without CorvaConfig leaves the parser nothing to read. The error names the
  // master file, the place where the key is absent. The same m is used again, so the path from the
  // earlier read must not be taken in its place.
  std::string unnamed = write("unnamed.cfg", "CorvaDB = x\n");
  setenv(CvMasterConfig::kPathVariable, unnamed.c_str(), 1);
  EXPECT_EQ(error_of([&] { p.read_configuration(m); }),
            unnamed + ": no CorvaConfig names the cluster configuration file");
}

}  // namespace

// The region manager's log settings have keys of their own, in the pattern
// of the other daemons'.
TEST_F(ConfigParserTest, RegionManagerLogKeysAreRead) {
  CvConfigParser p;
  p.parse_file(write("regmgr.cfg",
                     "REGION_MGR_LOG = /var/log/regmgr.log\nREGION_MGR_DEBUG = D_FULLDEBUG D_LOCKING\n"
                     "MAX_REGION_MGR_LOG = 2000000\nTRUNC_REGION_MGR_LOG_ON_OPEN = 1\n")
                   .c_str());
  CvCluster* c = CvConfig::this_cluster;
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->get_regmgr_log().c_str(), "/var/log/regmgr.log");
  // Unlike the list keywords, this value stays one text with its blank inside; the parser does not
  // split it into flags.
  EXPECT_STREQ(c->get_regmgr_debug().c_str(), "D_FULLDEBUG D_LOCKING");
  EXPECT_EQ(c->get_max_regmgr_log(), 2000000);
  EXPECT_EQ(c->get_trunc_regmgr_log_on_open(), 1);
}
