// cvr_config on each backend: what the initialisation stores is what the
// files say (read back through ConfigStore), the energy rows and the
// cluster's id survive a second initialisation, the keyword and stanza
// operations, and failures that change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OdbcTestEnv.h"
#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "config/ConfiguredMachines.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvMasterConfig.h"
#include "dbconfig/CfgLocData.h"
#include "dbconfig/ConfigStore.h"
#include "dbconfig/CvrConfig.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/testing/TempDir.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;
// A stanza in plain texts, with the kind under the parser's name for it. A substanza is written
// "small:night" in the label, and the lines are in stored order, which the comparison takes into
// account.
struct Want {
  std::string kind;
  std::string label;
  Lines lines;
};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Copies the texts, so the array can be freed afterwards. A null list and one whose first entry is
// null both give an empty result.
std::vector<std::string> texts(char** list) {
  std::vector<std::string> out;
  for (char** p = list; p && *p; ++p) out.emplace_back(*p);
  return out;
}

// A null-ended word array over owned texts.
struct Words {
  // argv points into the buffers of words, so words must not change once the pointers are taken,
  // and a copied Words would still point at the texts of the one it came from.
  std::vector<std::string> words;
  std::vector<char*> argv;
  Words(std::initializer_list<std::string> w) : Words(std::vector<std::string>(w)) {}
  explicit Words(std::vector<std::string> w) : words(std::move(w)) {
    // The pointers are taken only now that words is complete, because growing the vector could
    // move the strings.
    for (std::string& s : words) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  // The array is valid only while this object lives, which is why the tests keep each Words in a
  // named variable across the call.
  char** get() { return argv.data(); }
};

class CvrConfigTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    ASSERT_FALSE(dir_.path().empty());
    std::string loc = dir_.file("cfgloc");
    writeFile(loc, "type = test\nuser = corva\npassword = none\n");
    // writeFile() here leaves the mode alone, so the location file gets its owner-only mode before
    // it is read.
    ASSERT_EQ(chmod(loc.c_str(), 0600), 0);
    ASSERT_EQ(get_cfglocData(loc.c_str()), 0);
    // cvr_config finds its database by itself: the environment variable leads to this master file,
    // and the CorvaDB line in it names the backend under test.
    writeFile(dir_.file("Corva.cfg"), std::string("CorvaDB = ") + GetParam() + "\n");
    setenv(CvMasterConfig::kPathVariable, dir_.file("Corva.cfg").c_str(), 1);
    CvConfig::set_this_cluster(nullptr);
  }
  void TearDown() override {
    DBConnectionPool::Instance()->terminate();
    CvConfig::set_this_cluster(nullptr);
    cfglocData.clear();
    // The environment belongs to the process, so a later test would otherwise be led to a file in
    // this test's directory.
    unsetenv(CvMasterConfig::kPathVariable);
  }

  // cvr_config with the error's text kept in error_.
  int call(int mode, char** args, char** hosts = nullptr, std::vector<std::string>* results = nullptr) {
    // The tests use the modes as follows: 0 initialises from files, 1 sets machine keywords and 2
    // shows them, 3 changes a stanza, 4 shows stanzas, 5 adds one, 6 removes one and 7 adds those
    // of a file. In modes 1 and 2 the machines are given in hosts.
    char** out = nullptr;
    CvError* error = nullptr;
    int rc = cvr_config(CVR_CONFIG_VERSION, mode, args, &out, hosts, &error, 1);
    // The text is copied before the error object is deleted. A call without an error sets it to
    // empty, so a test never sees the reason of an earlier call.
    error_ = error ? error->text().c_str() : "";
    delete error;
    // The results have to be copied before cvr_config_free() releases the array they are in.
    if (results) *results = texts(out);
    cvr_config_free(&out);
    return rc;
  }
  int init(const std::string& text) {
    // Each call overwrites the same file, so a second initialisation sees only the new text.
    writeFile(dir_.file("cluster.cfg"), text);
    Words files{dir_.file("cluster.cfg")};
    return call(0, files.get());
  }

  void withConnection(const std::function<void(TxObject&)>& body) {
    // A connection of its own, apart from the one cvr_config works on, so the checks see what was
    // really committed and not the state of an open transaction.
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    body(tx);
  }
  std::vector<Want> stored() {
    std::vector<Want> out;
    withConnection([&](TxObject& tx) {
      ConfigStore store(tx);
      // With false the cluster is only looked up, so reading back cannot itself create the row it
      // checks for.
      int cluster = store.clusterId("default", false);
      ASSERT_GT(cluster, 0);
      std::vector<CvConfigParser::Block> blocks;
      // A failed ASSERT leaves only the lambda. stored() then returns an empty list, which also
      // fails the comparison in the caller.
      ASSERT_EQ(store.read(cluster, blocks), 0);
      for (const auto& b : blocks) {
        Want w{CvConfigParser::kind_name(b.kind), b.label, {}};
        for (const auto& l : b.lines) w.lines.emplace_back(l.key, l.value);
        out.push_back(w);
      }
    });
    return out;
  }
  std::vector<std::string> display(const std::string& what) {
    Words args{what};
    std::vector<std::string> out;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void and this one returns
    // the list.
    EXPECT_EQ(call(4, args.get(), nullptr, &out), 0) << error_;
    return out;
  }

  TempDir dir_{"cvrconfig"};
  std::string error_;
};

void expectStored(const std::vector<Want>& got, const std::vector<Want>& want) {
  // The sizes must agree before the loop, which runs over want and uses the same index in got.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].label, want[i].label) << i;
    EXPECT_EQ(got[i].lines, want[i].lines) << want[i].label;
  }
}

// Lines before the first header belong to the cluster itself. There are seven headers, but node1
// has two of them, so this gives six stanzas and the cluster's own, seven in all.
constexpr char kCluster[] =
    "# cluster-wide\n"
    "CORVA_ADMIN = root, corva\n"
    "SCHEDD_INTERVAL = 30\n"
    "[machine default]\n"
    "MAX_STARTERS = 2\n"
    "[machine node1]\n"
    "MAX_STARTERS = 3\n"
    "machine_group = rack\n"
    "[class small]\n"
    "priority = 10\n"
    "[machine group rack]\n"
    "MAX_STARTERS = 6\n"
    "[machine node1]\n"
    "max_starters = 5\n"
    "speed = 2.5\n"
    "[class small:night]\n"
    "priority = 1\n"
    "[user o'brien]\n"
    "note = it's; DROP TABLE TCV_Stanza; --\n";

TEST_P(CvrConfigTest, InitialisationStoresWhatTheFilesSay) {
  // The stanza node1 keeps the place of its first header, ahead of class small. Its MAX_STARTERS
  // of 3 becomes 5 in the same position, and speed from the second part is added behind
  // machine_group.
  ASSERT_EQ(init(kCluster), 0) << error_;
  // A stanza given twice is one, its later line of a key winning (the key
  // keeps its first spelling); texts with quotes are only data.
  expectStored(stored(),
               {
                   {"cluster", "default", {{"CORVA_ADMIN", "root, corva"}, {"SCHEDD_INTERVAL", "30"}}},
                   {"machine", "default", {{"MAX_STARTERS", "2"}}},
                   {"machine", "node1", {{"MAX_STARTERS", "5"}, {"machine_group", "rack"}, {"speed", "2.5"}}},
                   {"class", "small", {{"priority", "10"}}},
                   {"machine group", "rack", {{"MAX_STARTERS", "6"}}},
                   {"class", "small:night", {{"priority", "1"}}},
                   {"user", "o'brien", {{"note", "it's; DROP TABLE TCV_Stanza; --"}}},
               });
  std::vector<std::string> admins;
  // The single stored value "root, corva" is split at the comma and the blank after it is dropped,
  // giving two names.
  ASSERT_EQ(cvr_config_administrators(admins, nullptr), 0);
  EXPECT_EQ(admins, (std::vector<std::string>{"root", "corva"}));
}

TEST_P(CvrConfigTest, InitialisingAgainReplacesTheStanzasAndKeepsEnergyRowsAndTheClusterId) {
  ASSERT_EQ(init(kCluster), 0) << error_;
  int first = 0;
  withConnection([&](TxObject& tx) {
    first = ConfigStore(tx).clusterId("default", false);
    TCVR_EnergyCoEfficients row;
    // The energy row refers to the cluster by its id, so it stays attached only if the second
    // initialisation keeps that id.
    row.set_clusterID(first);
    row.set_frequency(2400000);
    ASSERT_EQ(tx.insert(row, false), 0);
  });
  // The new file has no cluster-wide lines. The cluster's stanza must still be there, but empty,
  // and none of the seven stanzas stored before may remain.
  ASSERT_EQ(init("[machine node9]\nMAX_STARTERS = 1\n"), 0) << error_;
  expectStored(stored(), {{"cluster", "default", {}}, {"machine", "node9", {{"MAX_STARTERS", "1"}}}});
  withConnection([&](TxObject& tx) {
    EXPECT_EQ(ConfigStore(tx).clusterId("default", false), first);
    EXPECT_EQ(tx.count(TCVR_EnergyCoEfficients::table.name(), nullptr), 1);
  });
}

TEST_P(CvrConfigTest, FaultyFilesAreRefusedAndNothingIsStored) {
  // A good configuration is stored first, so that a refused file has something it could damage.
  ASSERT_EQ(init(kCluster), 0) << error_;
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"[machine node1]\nMAX_STARTERS = many\n", "MAX_STARTERS needs an integer value"},
      {"[machine node1\n", "unterminated stanza header"},
      {"[nothing x]\n", "unknown stanza kind"},
      {"just words\n", "expected"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(init(c.text), -3) << c.text;
    EXPECT_NE(error_.find(c.reason), std::string::npos) << error_;
  }
  Words missing{dir_.file("missing.cfg")};
  EXPECT_EQ(call(0, missing.get()), -3);
  // The seven stanzas of kCluster are still there after five refused initialisations, so the old
  // ones are not removed before the new files have been read and checked.
  EXPECT_EQ(stored().size(), 7u);
}

TEST_P(CvrConfigTest, MachineKeywordsAreChangedAndShownWithWhereTheyComeFrom) {
  ASSERT_EQ(init(kCluster), 0) << error_;
  Words deflt{"default"};
  // The blanks around '=' and at the end are part of the test: the value shown below is "4",
  // without them.
  Words set4{"MAX_STARTERS = 4 "};
  ASSERT_EQ(call(1, set4.get(), deflt.get()), 0) << error_;
  // kCluster has no stanza for node2, so setting a keyword has to work for a machine that has none
  // yet.
  Words hosts{"node1", "node2"};
  Words setboth{"MAX_STARTERS=7", "NEW_KEY=a b"};
  ASSERT_EQ(call(1, setboth.get(), hosts.get()), 0) << error_;
  // node3 is in the group rack without a value of its own.
  Words node3{"node3"};
  Words group{"machine_group=rack"};
  ASSERT_EQ(call(1, group.get(), node3.get()), 0) << error_;

  // new_key was stored as NEW_KEY. The lookup ignores case, and the answer repeats the spelling
  // that was asked for.
  Words keys{"MAX_STARTERS", "new_key", "UNSET"};
  Words shown{"default", "node1", "node3", "node4"};
  std::vector<std::string> results;
  // The answers go machine by machine, with the keys in the order asked. A machine's own value
  // comes first, then its group's, then the default's: node1 has 7 of its own although it is in
  // rack, node3 takes 6 from rack before the default's 4, and node4 is left with the default. An
  // inherited value carries its source between '#' signs, and a key found nowhere shows NULL.
  ASSERT_EQ(call(2, keys.get(), shown.get(), &results), 0) << error_;
  EXPECT_EQ(results, (std::vector<std::string>{
                         "default:MAX_STARTERS=4", "default:new_key=NULL", "default:UNSET=NULL",
                         "node1:MAX_STARTERS=7", "node1:new_key=a b", "node1:UNSET=NULL",
                         "node3:MAX_STARTERS=#rack#6", "node3:new_key=NULL", "node3:UNSET=NULL",
                         "node4:MAX_STARTERS=#default#4", "node4:new_key=NULL", "node4:UNSET=NULL"}));

  // A value the machine keyword cannot take changes nothing.
  Words bad{"MAX_STARTERS=lots"};
  // The value is refused for both machines in one call, and the query below shows that node1 still
  // has its 7.
  EXPECT_EQ(call(1, bad.get(), hosts.get()), -3);
  EXPECT_NE(error_.find("MAX_STARTERS needs an integer value"), std::string::npos) << error_;
  Words one{"MAX_STARTERS"};
  // Machine names are found without regard to case too, and the answer again uses the caller's
  // spelling.
  Words node1{"NODE1"};
  ASSERT_EQ(call(2, one.get(), node1.get(), &results), 0) << error_;
  EXPECT_EQ(results, std::vector<std::string>{"NODE1:MAX_STARTERS=7"});
}

TEST_P(CvrConfigTest, StanzasAreAddedChangedShownAndRemoved) {
  ASSERT_EQ(init(kCluster), 0) << error_;
  Words big{"class=big"};
  ASSERT_EQ(call(5, big.get()), 0) << error_;
  // Adding is no update: a stanza that is there already is refused with -1 instead of being taken
  // over.
  EXPECT_EQ(call(5, big.get()), -1);
  EXPECT_NE(error_.find("exists already"), std::string::npos) << error_;
  // Each argument ends in a blank, which must count neither as part of the label nor of the value.
  Words change{"class=big ", "priority=20 ", "nice=3"};
  ASSERT_EQ(call(3, change.get()), 0) << error_;
  // A substanza can be added only under a stanza that exists. This works now, and the same label
  // is refused further down once class big has been removed.
  Words sub{"class=big:night"};
  ASSERT_EQ(call(5, sub.get()), 0) << error_;
  Words subchange{"class=big:night", "priority=1"};
  ASSERT_EQ(call(3, subchange.get()), 0) << error_;
  EXPECT_EQ(display("class=big"), (std::vector<std::string>{"[class big]", "priority = 20", "nice = 3",
                                                            "[class big:night]", "priority = 1"}));
  // A kind without a label shows all its stanzas, each followed by its substanzas. The files put a
  // machine group between small and small:night, yet they are shown together.
  EXPECT_EQ(display("class"),
            (std::vector<std::string>{"[class small]", "priority = 10", "[class small:night]", "priority = 1",
                                      "[class big]", "priority = 20", "nice = 3", "[class big:night]",
                                      "priority = 1"}));
  Words badvalue{"class=big", "priority=high"};
  // A value that fails its check answers -3, while a stanza that is not there answers -1.
  EXPECT_EQ(call(3, badvalue.get()), -3);
  Words nosuch{"class=huge", "priority=1"};
  EXPECT_EQ(call(3, nosuch.get()), -1);

  ASSERT_EQ(call(6, big.get()), 0) << error_;
  // A substanza the files gave goes with its stanza.
  Words small{"class=small"};
  ASSERT_EQ(call(6, small.get()), 0) << error_;
  EXPECT_EQ(call(4, small.get()), -1);
  Words night{"class=small:night"};
  EXPECT_EQ(call(4, night.get()), -1);
  EXPECT_EQ(call(6, big.get()), -1);
  Words orphan{"class=big:night"};
  EXPECT_EQ(call(5, orphan.get()), -1);

  // class big:day finds its parent earlier in the same file, so a parent need not have been stored
  // before the call. class big was removed above, so its former night substanza must not come back
  // with it.
  writeFile(dir_.file("stanzas"), "[class big]\npriority = 30\n[class big:day]\n[adapter eth0]\n");
  Words file{dir_.file("stanzas")};
  ASSERT_EQ(call(7, file.get()), 0) << error_;
  EXPECT_EQ(display("class=big"),
            (std::vector<std::string>{"[class big]", "priority = 30", "[class big:day]"}));
  EXPECT_EQ(display("adapter=eth0"), std::vector<std::string>{"[adapter eth0]"});
  // Adding again adds nothing: every stanza is there.
  EXPECT_EQ(call(7, file.get()), -1);
  EXPECT_EQ(display("class=big"),
            (std::vector<std::string>{"[class big]", "priority = 30", "[class big:day]"}));
  writeFile(dir_.file("global"), "CORVA_ADMIN = mallory\n");
  Words global{dir_.file("global")};
  // A stanza file may hold stanzas only; a cluster-wide keyword in it is refused with -3.
  EXPECT_EQ(call(7, global.get()), -3);
}

TEST_P(CvrConfigTest, RefusalsNameTheirReasonAndChangeNothing) {
  ASSERT_EQ(init(kCluster), 0) << error_;
  writeFile(dir_.file("orphan"), "[class huge:night]\npriority = 1\n");
  writeFile(dir_.file("again"), "[class small]\npriority = 2\n");
  // In the first case a good keyword comes before the malformed one, so storing the arguments one
  // by one would change node1 from 5 to 4 before the failure. The answer is -3 for a file that
  // cannot be opened and -1 for a malformed argument or a stanza that is wrongly missing or
  // present.
  struct Case {
    int mode;
    std::vector<std::string> args;
    std::vector<std::string> hosts;
    int rc;
    const char* reason;
  } cases[] = {
      {1, {"MAX_STARTERS=4", "no_value_here"}, {"node1"}, -1, "\"no_value_here\" is no keyword=value."},
      {3, {"class=small", "priority"}, {}, -1, "\"priority\" is no keyword=value."},
      {3, {"class=huge", "priority=1"}, {}, -1, "There is no stanza class huge."},
      {3, {"class=small:day", "priority=1"}, {}, -1, "There is no stanza class small:day."},
      {5, {"class=small"}, {}, -1, "The stanza class small exists already."},
      {5, {"class=huge:night"}, {}, -1, "There is no stanza class huge."},
      {6, {"class=huge"}, {}, -1, "There is no stanza class huge."},
      {7, {dir_.file("missing")}, {}, -3, "Cannot open the stanza file"},
      {7, {dir_.file("orphan")}, {}, -1, "There is no stanza class huge."},
      {7, {dir_.file("again")}, {}, -1, "The stanza class small exists already."},
      {0, {dir_.file("missing")}, {}, -3, "Cannot open the configuration file"},
  };
  // Taken once before the loop and compared after it, so a change made by one of the refused calls
  // shows at the end.
  std::vector<Want> before = stored();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Words args(c.args);
    Words hosts(c.hosts);
    // Modes that take no machines get a null pointer, not an array with no entries.
    EXPECT_EQ(call(c.mode, args.get(), c.hosts.empty() ? nullptr : hosts.get()), c.rc);
    EXPECT_NE(error_.find(c.reason), std::string::npos) << error_;
  }
  expectStored(stored(), before);
}

TEST_P(CvrConfigTest, ChecksLeaveTheCallingProcesssConfigurationAsItIs) {
  // The process's own configuration, as a daemon that calls cvr_config has
  // read it.
  std::istringstream live("SCHEDD_INTERVAL = 45\n[machine live_host_1]\nMAX_STARTERS = 1\n");
  // Parses into the process's own configuration, unlike the checks inside cvr_config, which must
  // leave these globals alone.
  CvConfigParser().parse_stream(live, "live.cfg");
  CvCluster* cluster = CvConfig::this_cluster;
  ASSERT_NE(cluster, nullptr);
  int reads = CvConfig::global_config_count;
  // Holding the shared pointer keeps the old set alive, so its address cannot be used again and an
  // equal pointer later really means the same set.
  std::shared_ptr<const ConfiguredMachines::Names> machines = ConfiguredMachines::current();

  ASSERT_EQ(init(kCluster), 0) << error_;
  Words node1{"node1"};
  Words set{"MAX_STARTERS=8"};
  ASSERT_EQ(call(1, set.get(), node1.get()), 0) << error_;
  Words change{"class=small", "priority=3"};
  ASSERT_EQ(call(3, change.get()), 0) << error_;
  writeFile(dir_.file("stanzas"), "[class checked_only_here]\npriority = 2\n[machine node9]\n");
  Words file{dir_.file("stanzas")};
  ASSERT_EQ(call(7, file.get()), 0) << error_;
  Words bad{"MAX_STARTERS=lots"};
  // A refused call is included as well, because a check that fails halfway has to leave the
  // globals alone too.
  EXPECT_EQ(call(1, bad.get(), node1.get()), -3);

  EXPECT_EQ(CvConfig::this_cluster, cluster);
  EXPECT_EQ(CvConfig::global_config_count, reads);
  EXPECT_EQ(ConfiguredMachines::current(), machines);
  EXPECT_TRUE(ConfiguredMachines::contains("live_host_1"));
  // node1 is stored in the database by now, but this process has not read its configuration from
  // there.
  EXPECT_FALSE(ConfiguredMachines::contains("node1"));
  EXPECT_EQ(Ref<CvConfig>::adopt(CvConfig::find_stanza("checked_only_here", CV_ClassType), "test").get(),
            nullptr);
}

TEST_P(CvrConfigTest, ConcurrentAddsNeverShareAStanzaId) {
  ASSERT_EQ(init(kCluster), 0) << error_;
  // A transaction belongs to its connection, so two adds that overlap need two connections.
  DBConnection first_conn, second_conn;
  for (DBConnection* c : {&first_conn, &second_conn}) {
    int rc = c->connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << c->lastError();
  }
  TxObject first(&first_conn), second(&second_conn);
  // Without auto-commit, an add stays open until its commit, which is what lets the two overlap.
  ASSERT_EQ(first.setAutoCommit(false), 0);
  ASSERT_EQ(second.setAutoCommit(false), 0);
  ConfigStore a(first), b(second);
  int cluster = a.clusterId("default", false);
  ASSERT_GT(cluster, 0);
  // The first add is not committed when the second one reads the highest
  // id: both compute the same next id.
  int id_a = a.add(cluster, CV_ClassType, "first", 0);
  ASSERT_GT(id_a, 0);
  // Only the new thread uses b and second until racing.get() has returned; the main thread keeps
  // to a and first.
  auto racing = std::async(std::launch::async, [&] {
    int id = b.add(cluster, CV_ClassType, "second", 0);
    // The id counts only once it is committed. A refused add or commit is rolled back and answers
    // -1, which is an allowed outcome for the loser of the race.
    if (id > 0 && second.commit() == 0) return id;
    second.rollback();
    return -1;
  });
  // The second add may be held by the database until the first ends; let
  // it get as far as it can before the first commits.
  racing.wait_for(std::chrono::seconds(2));
  int committed_a = first.commit();
  int id_b = racing.get();
  if (committed_a != 0) first.rollback();
  // A backend may refuse one of the two adds, but not both.
  EXPECT_TRUE(committed_a == 0 || id_b > 0) << "neither add was kept";

  std::vector<int> ids;
  withConnection([&](TxObject& tx) {
    std::vector<ConfigStore::Stanza> all;
    ASSERT_EQ(ConfigStore(tx).stanzas(cluster, all, -1, false), 0);
    for (const auto& st : all) ids.push_back(st.id);
  });
  // Duplicates have to be adjacent for std::unique to drop them, hence the sort. Ids 1, 2, 2 would
  // leave two distinct ones against three stored, and the sizes would differ.
  std::vector<int> distinct = ids;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct.size(), ids.size()) << "a stanza id is stored twice";
  if (committed_a == 0 && id_b > 0) {
    EXPECT_NE(id_a, id_b);
  }
}

// A large configuration, changed after it was stored so that stanza ids are
// no longer those of their places and lines were added later, reads back as
// stored: each stanza with its own lines in their order, nothing of another
// cluster's stanzas of the same ids.
TEST_P(CvrConfigTest, ManyStanzasReadBackAsStored) {
  using Line = CvConfigParser::Line;
  constexpr int kMachines = 2000;
  std::vector<Want> want{{"cluster", "default", {{"CORVA_ADMIN", "root"}, {"SCHEDD_INTERVAL", "30"}}},
                         {"machine", "default", {{"MAX_STARTERS", "2"}}}};
  for (int m = 0; m < kMachines; ++m) {
    std::string name = "node" + std::to_string(m);
    Want w{"machine", name, {}};
    // From none to six lines, so the stanzas' lines interleave by place.
    for (int k = 0; k < m % 7; ++k) {
      // Even numbers give KEY0, KEY2 and so on, odd ones Key1, Key3, so the spelling has to
      // survive as well. Each value names its stanza and place and contains an '=', so a line that
      // ended up in the wrong stanza is noticed.
      w.lines.emplace_back(k % 2 ? "Key" + std::to_string(k) : "KEY" + std::to_string(k),
                           name + "=" + std::to_string(k));
    }
    want.push_back(w);
    // A substanza directly behind its machine, for each fiftieth one: 40 of them for the 2000
    // machines.
    if (m % 50 == 0) want.push_back({"machine", name + ":part", {{"speed", std::to_string(m)}}});
    // True for 0, 400, 800, 1200 and 1600, which makes five classes with a night substanza each,
    // the ten counted at the end.
    if (m % 400 == 0) {
      want.push_back({"class", "c" + std::to_string(m), {{"priority", std::to_string(m)}}});
      want.push_back({"class", "c" + std::to_string(m) + ":night", {}});
    }
  }
  auto blocks_of = [](const std::vector<Want>& wants) {
    std::vector<CvConfigParser::Block> blocks;
    for (const Want& w : wants) {
      CvConfigParser::Block b{CvConfigParser::kind_of(w.kind), w.label, 0, {}};
      for (const auto& l : w.lines) b.lines.push_back(Line{l.first, l.second, 0});
      blocks.push_back(b);
    }
    return blocks;
  };
  int cluster = 0;
  withConnection([&](TxObject& tx) {
    ConfigStore store(tx);
    // The whole preparation is one transaction, committed at the end of the lambda, so an ASSERT
    // that fails on the way leaves that commit undone.
    ASSERT_EQ(tx.setAutoCommit(false), 0);
    ASSERT_EQ(store.createTables(), 0);
    cluster = store.clusterId("default", true);
    ASSERT_GT(cluster, 0);
    ASSERT_EQ(store.replace(cluster, blocks_of(want)), 0);
    // Another cluster holds stanzas of the same ids.
    int other = store.clusterId("other", true);
    ASSERT_GT(other, cluster);
    // These stanzas use names and a key that the first cluster has too. A read that joined lines
    // to stanzas by id alone would bring "other" or "mallory" into its result.
    ASSERT_EQ(store.replace(other, blocks_of({{"cluster", "default", {{"CORVA_ADMIN", "mallory"}}},
                                              {"machine", "node0", {{"KEY0", "other"}}},
                                              {"machine", "node1", {{"KEY0", "other"}}}})),
              0);
    // A stanza removed and one added at the end; a line added to a stanza
    // stored before the new one.
    int node3 = store.find(cluster, CV_MachineType, "node3", 0);
    ASSERT_GT(node3, 0);
    ASSERT_EQ(store.remove(cluster, node3), 0);
    int added = store.add(cluster, CV_MachineType, "late", 0);
    ASSERT_GT(added, 0);
    ASSERT_EQ(store.setKeyword(cluster, added, "MAX_STARTERS", "9"), 0);
    int node1 = store.find(cluster, CV_MachineType, "node1", 0);
    ASSERT_GT(node1, 0);
    // node1 has a single line, KEY0, since 1 % 7 is 1. The new line is stored after those of the
    // stanza "late" but must be read back as the second line of node1.
    ASSERT_EQ(store.setKeyword(cluster, node1, "added_later", "yes"), 0);
    ASSERT_EQ(tx.commit(), 0);
  });
  // The ASSERTs in the lambda do not end the test, and comparing a half-prepared database would
  // only add misleading failures.
  if (HasFatalFailure()) return;
  // The expected list now goes through the same changes as the database. Its new entry is appended
  // before node1 is looked up, because push_back may invalidate an iterator taken earlier.
  want.erase(std::find_if(want.begin(), want.end(), [](const Want& w) { return w.label == "node3"; }));
  want.push_back({"machine", "late", {{"MAX_STARTERS", "9"}}});
  auto changed = std::find_if(want.begin(), want.end(), [](const Want& w) { return w.label == "node1"; });
  changed->lines.emplace_back("added_later", "yes");
  expectStored(stored(), want);

  // The stanzas of one kind with their lines, and one stanza alone.
  withConnection([&](TxObject& tx) {
    ConfigStore store(tx);
    std::vector<ConfigStore::Stanza> classes;
    ASSERT_EQ(store.stanzas(cluster, classes, CV_ClassType), 0);
    ASSERT_EQ(classes.size(), 10u);
    EXPECT_EQ(classes[0].label, "c0");
    EXPECT_EQ(classes[0].parent, 0);
    ASSERT_EQ(classes[0].lines.size(), 1u);
    EXPECT_EQ(classes[0].lines[0].value, "0");
    // Here a substanza has only its own part of the label and refers to its parent by id, whereas
    // ConfigStore::read() gives the full "c0:night".
    EXPECT_EQ(classes[1].label, "night");
    EXPECT_EQ(classes[1].parent, classes[0].id);
    EXPECT_TRUE(classes[1].lines.empty());
    EXPECT_EQ(classes[8].label, "c1600");
    ASSERT_EQ(classes[8].lines.size(), 1u);
    EXPECT_EQ(classes[8].lines[0].value, "1600");
    ConfigStore::Stanza one;
    ASSERT_EQ(store.get(cluster, store.find(cluster, CV_MachineType, "node1999", 0), one), 0);
    EXPECT_EQ(one.label, "node1999");
    // 1999 is 7 * 285 + 4, so this machine was given four lines, KEY0 to Key3.
    ASSERT_EQ(one.lines.size(), 4u);
    EXPECT_EQ(one.lines[3].key, "Key3");
    EXPECT_EQ(one.lines[3].value, "node1999=3");
  });
}

TEST_P(CvrConfigTest, CallsWithoutAUsableDatabaseFail) {
  // The first case depends on the master file the fixture wrote, so it has to come before those
  // that overwrite it. Its database was just reset and has no tables, which gives -4; no database
  // named gives -11, and one that cannot be reached -2.
  struct Case {
    const char* what;
    const char* master;  // "" keeps the fixture's
    int rc;
  } cases[] = {
      {"no tables yet", "", -4},
      {"no CorvaDB", "CorvaConfig = /x\n", -11},
      {"CorvaDB none", "CorvaDB = none\n", -11},
      {"an unknown data source", "CorvaDB = corva_nowhere\n", -2},
  };
  for (const Case& c : cases) {
    if (*c.master) writeFile(dir_.file("Corva.cfg"), c.master);
    Words keys{"MAX_STARTERS"};
    Words hosts{"default"};
    std::vector<std::string> results;
    EXPECT_EQ(call(2, keys.get(), hosts.get(), &results), c.rc) << c.what << ": " << error_;
    EXPECT_TRUE(results.empty()) << c.what;
  }
  Words keys{"MAX_STARTERS"};
  // The master file of the last case is still in place and would lead to -2. The answer -1 shows
  // that the call is refused before a connection is tried.
  EXPECT_EQ(cvr_config(409, 2, keys.get(), nullptr, nullptr, nullptr, 0), -1);
}

TEST(CfgLocPathTest, TheVariableNamesTheLocationFileWhenSetAndNotEmpty) {
  struct Case {
    const char* value;  // null: unset
    std::string path;
  } cases[] = {
      {nullptr, CfgLocData::kDefaultPath},
      {"", CfgLocData::kDefaultPath},
      {"/tmp/test/cfgloc", "/tmp/test/cfgloc"},
  };
  for (const Case& c : cases) {
    // setenv cannot take a null value, so the unset case needs unsetenv. An empty value is a
    // different state of the environment but must give the default path as well.
    if (c.value) {
      setenv(CfgLocData::kPathVariable, c.value, 1);
    } else {
      unsetenv(CfgLocData::kPathVariable);
    }
    // The path is asked for again after each change, so path() has to read the environment on each
    // call and not remember its first answer.
    EXPECT_EQ(CfgLocData::path(), c.path) << (c.value ? c.value : "(unset)");
  }
  // Leaves the variable unset, so that later tests in the same process are not sent to the path of
  // the last case.
  unsetenv(CfgLocData::kPathVariable);
}

// Runs the fixture's tests once for each data source. A backend that is not available shows up as
// skipped in SetUp and not as failed.
INSTANTIATE_TEST_SUITE_P(Backends, CvrConfigTest,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
