// The resource manager on a configuration database, for each driver: it
// reads the cluster's id and energy coefficients at start-up and serves
// them to execution daemons (249), reads them again on SIGHUP, removes
// stale energy tags on its timer, and removes tags on request (248) only
// for an administrator or the tags' owner, as the connection's
// authenticated user.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "job/CvCoEfficients.h"
#include "job/CvEnergyTag.h"
#include "net/LocalHost.h"
#include "tests/system/common/CapturedRun.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/Ref.h"

namespace {

struct Coeff {
  int cluster;
  int frequency;
  double a;  // the six coefficients are a, a + 1, ..., a + 5
};
struct TagRow {
  const char* name;
  int uid;
  int frequency;
  time_t last_used;
};

std::string my_name() {
  struct passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

// What one 246 told the central manager.
struct EnergyState {
  int enabled;
  std::vector<double> rows;  // ClusterStatus::kEnergyRowWidth per row
  bool operator==(const EnergyState& o) const { return enabled == o.enabled && rows == o.rows; }
};

// Plays the central manager: records each energy-aware state (246) as the
// central manager reads it.
class EnergyCentralManager : public TestPeer<EnergyCentralManager> {
 public:
  ~EnergyCentralManager() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(SendEnergyAwareInfoTransaction, "SendEnergyAwareInfo", CommandDriver<StateIn>::run);
    return openStreamListener(0);
  }
  Recorder<EnergyState> got;

 private:
  class StateIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      auto state = Ref<CvCluster>(new CvCluster, "test");
      status = state->route_energy_coeffs(*stream) && stream->skiprecord();
      if (status && self())
        self()->got.add(
            {state->get_energy_aware_enabled(), ClusterStatus::flat_of(state->get_energy_coeffs())});
    }
  };
};

class ResMgrEnergyDatabase : public ResMgrFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  ResMgrEnergyDatabase() : ResMgrFixture("resmgrenergy") {}

  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().reset(GetParam(), &why)) GTEST_SKIP() << why;
    ResMgrFixture::SetUp();
  }
  void TearDown() override {
    unsetenv("ENERGYTEST");
    ResMgrFixture::TearDown();
  }

  // A connection of the test to the database (null with a failure noted).
  std::unique_ptr<DBConnection> connect() {
    auto conn = std::make_unique<DBConnection>();
    int rc = conn->connect(GetParam(), "", "");
    EXPECT_TRUE(rc == 0 || rc == 1) << conn->lastError();
    if (rc != 0 && rc != 1) conn.reset();
    return conn;
  }
  // The tables, the local cluster "default" as 7 and "other" as 8.
  void makeTables() {
    auto conn = connect();
    ASSERT_TRUE(conn);
    TxObject tx(conn.get());
    TCV_Cluster cluster;
    ASSERT_EQ(tx.createTable(cluster), 0);
    for (auto [id, name] : {std::pair<int, const char*>{7, "default"}, {8, "other"}}) {
      cluster.set_clusterID(id);
      cluster.set_cluster_name(name);
      ASSERT_EQ(tx.insert(cluster, false), 0);
    }
    TCVR_EnergyCoEfficients e;
    ASSERT_EQ(tx.createTable(e), 0);
    TCVR_EnergyPolicyTag t;
    ASSERT_EQ(tx.createTable(t), 0);
  }
  // Replaces every coefficient row with rows.
  void setCoefficients(const std::vector<Coeff>& rows) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    TxObject tx(conn.get());
    TCVR_EnergyCoEfficients e;
    DBCondition all;
    ASSERT_EQ(tx.del(e, &all), 0);
    e._columns = 0xff;
    for (const Coeff& r : rows) {
      e.set_clusterID(r.cluster);
      e.set_frequency(r.frequency);
      for (int i = 0; i < 6; ++i) e.set_coeff(i, r.a + i);
      ASSERT_EQ(tx.insert(e, false), 0);
    }
  }
  void addTags(const std::vector<TagRow>& rows) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    TxObject tx(conn.get());
    TCVR_EnergyPolicyTag t;
    for (const TagRow& r : rows) {
      t.set_energy_tag_name(r.name);
      t.set_userid(r.uid);
      t.set_frequency(r.frequency);
      t.set_clusterID(7);
      t.set_job_step_id("node1.3.0");
      t.set_user_name("someone");
      t.set_last_used_time(r.last_used);
      t.set_estimated_energy(50);
      t.set_energy_saving_pct(0.1);
      t.set_estimated_exec_time(100);
      t.set_perf_degrad_pct(0.05);
      ASSERT_EQ(tx.insert(t, false), 0);
    }
  }
  // The number of tag rows of that name (-1 when they cannot be read).
  int tagRows(const char* name) {
    auto conn = connect();
    if (!conn) return -1;
    TxObject tx(conn.get());
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, name);
    return tx.count(TCVR_EnergyPolicyTag::table.name(), &c);
  }
  // Starts the daemon on the database with the stale age given (and the
  // central manager on cm_port when it is not 0).
  void startOnDatabase(int stale_days, bool energytest, int cm_port = 0) {
    std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n"
                                         << "CorvaDB = " << GetParam() << "\n";
    std::string cm = cm_port ? "CENTRAL_MANAGER_LIST = 127.0.0.1\nCENTRAL_MANAGER_STREAM_PORT = " +
                                   std::to_string(cm_port) + "\n"
                             : "";
    write_config("boss", free_port(), free_port(),
                 cm + "STALE_ENERGY_TAG_CLEANUP = " + std::to_string(stale_days) +
                     "\n[machine 127.0.0.5]\ncpus = 1\n");
    if (energytest) setenv("ENERGYTEST", "1", 1);
    launch();
    unsetenv("ENERGYTEST");
  }

  // 249 from the execution daemon of 127.0.0.5: the answer int (-1000 when
  // the conversation broke) and the set that followed, if any.
  int coefficients(std::vector<int>& freqs, std::vector<double>& a) {
    freqs.clear();
    a.clear();
    ResMgrClient startd(port, "127.0.0.5");
    if (!startd.ok() || !startd.tell(GetEnergyCoEfficientsCmd, [](CvStream&) { return true; })) return -1000;
    CvStream& s = startd.stream();
    s.decode();
    int answer = -1000;
    if (!s.route(answer)) return -1000;
    if (answer == 1) {
      Element* e = nullptr;
      if (!Element::route_decode(s, e)) return -1000;
      if (auto* set = dynamic_cast<CvCoEfficients*>(e)) {
        freqs = set->frequency;
        a = set->a;
      }
      release_element(e);
    }
    return s.skiprecord() ? answer : -1000;
  }
  // 247 with parameters of flags narrowed by a step id and a tag name
  // (empty: none): the count (-1000 when the conversation broke), the tags
  // answered (name and frequencies each) and the ending integer.
  int queryTags(int flags, const char* step, const char* tag,
                std::vector<std::pair<std::string, std::vector<int>>>& tags, int& ending) {
    tags.clear();
    ResMgrClient client(port, "client.test");
    if (!client.ok()) return -1000;
    auto* q = new QueryParms(CMD_FROM_USER);
    q->get_ref("test");
    q->Flag = flags;
    q->Name = string(my_name().c_str());
    if (*step) q->StepList.insert(string(step));
    if (*tag) q->ETagList.insert(string(tag));
    bool sent = client.tell(QueryEnergyTagCmd, [q](CvStream& s) {
      Element* e = q;
      return s.route(e) != 0;
    });
    q->rel_ref("test");
    if (!sent) return -1000;
    CvStream& s = client.stream();
    s.decode();
    int n = -1000;
    if (!s.route(n)) return -1000;
    for (int i = 0; i < n; ++i) {
      Element* e = nullptr;
      if (!Element::route_decode(s, e)) return -1000;
      if (auto* t = dynamic_cast<CvEnergyTag*>(e))
        tags.emplace_back(t->energy_tag_name.c_str(), t->frequency_array);
      release_element(e);
    }
    Element* end = nullptr;
    if (!Element::route_decode(s, end) || !end || !end->to_int(ending)) {
      release_element(end);
      return -1000;
    }
    release_element(end);
    return s.skiprecord() ? n : -1000;
  }
  // 248 as the test's own user; the acknowledgement.
  int removeTags(const std::string& user, const std::string& tag) {
    ResMgrClient client(port, "client.test");
    if (!client.ok()) return -1000;
    return client.ask(DeleteEnergyTagCmd, [&](CvStream& s) {
      string u(user.c_str()), job(""), t(tag.c_str());
      int64_t deadline = 0;
      return s.route(u) && s.route(job) && s.route(t) && s.route(deadline);
    });
  }
};

TEST_P(ResMgrEnergyDatabase, CoefficientsAreServedAndReadAgainOnSighup) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  ASSERT_NO_FATAL_FAILURE(setCoefficients({{7, 2400000, 1}, {7, 1200000, 10}, {8, 1800000, 100}}));
  ASSERT_NO_FATAL_FAILURE(startOnDatabase(0, false));
  EXPECT_FALSE(file_has(log(), "DB is not configured", 0));
  std::vector<int> freqs;
  std::vector<double> a;
  ASSERT_EQ(coefficients(freqs, a), 1);
  EXPECT_EQ(freqs, (std::vector<int>{2400000, 1200000})) << "the local cluster's rows only";
  EXPECT_EQ(a, (std::vector<double>{1, 10}));

  ASSERT_NO_FATAL_FAILURE(setCoefficients({{7, 2000000, 20}}));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(eventually(
      [&] {
        coefficients(freqs, a);
        return freqs == std::vector<int>{2000000};
      },
      30000))
      << "the new rows are served while awareness stays on";
  EXPECT_EQ(a, (std::vector<double>{20}));
  EXPECT_EQ(stop(), 0);
}

TEST_P(ResMgrEnergyDatabase, WithoutCoefficientRowsEnergyStaysOff) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  ASSERT_NO_FATAL_FAILURE(setCoefficients({{8, 1800000, 100}}));
  ASSERT_NO_FATAL_FAILURE(startOnDatabase(0, false));
  EXPECT_TRUE(log_has("No coefficients records are found in DB."));
  EXPECT_TRUE(log_has("Failed to read coefficients from DB, energy aware management will be disabled."));
  std::vector<int> freqs;
  std::vector<double> a;
  EXPECT_EQ(coefficients(freqs, a), 0);
  EXPECT_EQ(removeTags(my_name(), "any"), -2) << "248 answers disabled";
  EXPECT_EQ(stop(), 0);
}

TEST_P(ResMgrEnergyDatabase, StaleTagsAreRemovedOnTheTimer) {
  const int me = static_cast<int>(getuid());
  const time_t now = time(nullptr);
  ASSERT_NO_FATAL_FAILURE(makeTables());
  ASSERT_NO_FATAL_FAILURE(setCoefficients({{7, 2400000, 1}}));
  ASSERT_NO_FATAL_FAILURE(addTags({{"old", me, 2400000, now - 2 * 86400},
                                   {"old", me, 1200000, now - 2 * 86400},
                                   {"fresh", me, 2400000, now}}));
  ASSERT_NO_FATAL_FAILURE(startOnDatabase(1, true));
  EXPECT_TRUE(eventually([&] { return tagRows("old") == 0; }, 20000)) << "a tag unused for two days goes";
  EXPECT_TRUE(log_has("remove the staled energy tag (old,"));
  EXPECT_EQ(tagRows("fresh"), 1);
  EXPECT_EQ(stop(), 0);
}

TEST_P(ResMgrEnergyDatabase, OnlyTheOwnerOrAnAdministratorRemovesTags) {
  const std::string me = my_name();
  ASSERT_FALSE(me.empty());
  struct passwd* other = getpwnam("daemon");
  if (!other || other->pw_uid == getuid()) GTEST_SKIP() << "no second account to own tags";
  const time_t now = time(nullptr);
  ASSERT_NO_FATAL_FAILURE(makeTables());
  ASSERT_NO_FATAL_FAILURE(setCoefficients({{7, 2400000, 1}}));
  ASSERT_NO_FATAL_FAILURE(addTags({{"theirs", static_cast<int>(other->pw_uid), 2400000, now},
                                   {"mine", static_cast<int>(getuid()), 2400000, now},
                                   {"mine", static_cast<int>(getuid()), 2000000, now},
                                   {"mine", static_cast<int>(getuid()), 1600000, now}}));
  ASSERT_NO_FATAL_FAILURE(startOnDatabase(0, false));
  // The test's user is no administrator (CORVA_ADMIN = boss).
  EXPECT_EQ(removeTags("daemon", "theirs"), -1);
  EXPECT_EQ(tagRows("theirs"), 1) << "nothing removed";
  EXPECT_TRUE(log_has("may not remove the energy policy tags of daemon"));
  EXPECT_EQ(removeTags(me, "mine"), 1) << "one tag name, three rows";
  EXPECT_EQ(tagRows("mine"), 0);
  EXPECT_EQ(removeTags(me, "mine"), 0) << "none left";
  EXPECT_EQ(stop(), 0);
}

// The energy listing of the status command shows the database's
// coefficients of the cluster.
TEST_P(ResMgrEnergyDatabase, TheStatusCommandListsTheCoefficients) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  ASSERT_NO_FATAL_FAILURE(setCoefficients({{7, 2400000, 1}, {8, 1800000, 100}}));
  ASSERT_NO_FATAL_FAILURE(startOnDatabase(0, false));
  CapturedRun run;
  run.program = CVR_CVRSTATUS_BIN;
  run.argv = {"cvrstatus", "-e"};
  run.out = dir.file("cvrstatus.out");
  run.set = {{"CORVA_CONFIG", dir.file("Corva.cfg")}};
  run.unset = {"CORVA_STATUS_LEVEL"};
  std::string printed;
  EXPECT_EQ(run.run(printed), 0) << printed;
  EXPECT_NE(
      printed.find(
          "Frequency: 2.40 GHZ\nCoefficients: A = 1.00  B = 2.00  C = 3.00  D = 4.00  E = 5.00  F = 6.00"),
      std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("1.80 GHZ"), std::string::npos) << "another cluster's row\n" << printed;
  EXPECT_EQ(stop(), 0);
}

// The central manager learns the cluster's state after a central-manager
// notice and after every reconfiguration that changed it, coefficients
// included while awareness stays on, highest frequency first; an unchanged
// reading sends nothing, also when the rows were stored again in another
// order (the states arrive in the order sent, so one sent for it would show
// up before the next).
TEST_P(ResMgrEnergyDatabase, TheCentralManagerLearnsEveryChangedState) {
  EnergyCentralManager cm;
  int cm_port = cm.start();
  ASSERT_GT(cm_port, 0);
  ASSERT_NO_FATAL_FAILURE(makeTables());
  ASSERT_NO_FATAL_FAILURE(setCoefficients({{7, 2400000, 1}}));
  ASSERT_NO_FATAL_FAILURE(startOnDatabase(0, false, cm_port));
  const std::string reread = " coefficient rows, ";
  auto reconfigure = [&](const std::vector<Coeff>& rows) {
    int before = count_in_log(reread);
    setCoefficients(rows);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_TRUE(eventually([&] { return count_in_log(reread) > before; }, 30000)) << "no reconfiguration";
  };
  const EnergyState first{1, {2400000, 1, 2, 3, 4, 5, 6}};
  const EnergyState second{1, {2000000, 20, 21, 22, 23, 24, 25, 1200000, 30, 31, 32, 33, 34, 35}};
  const EnergyState off{0, {}};
  {
    ResMgrClient master(port, local_host_name().c_str());
    ASSERT_TRUE(master.ok());
    ASSERT_TRUE(master.tell(CMnotifyCmd, [](CvStream& st) {
      string name("127.0.0.1");
      return st.route(name) != 0;
    }));
  }
  ASSERT_TRUE(cm.got.waitFor([](const std::vector<EnergyState>& all) { return !all.empty(); }, 30000));
  EXPECT_EQ(cm.got.items(), std::vector<EnergyState>{first}) << "after the notice";
  ASSERT_NO_FATAL_FAILURE(reconfigure({{7, 2400000, 1}}));
  ASSERT_NO_FATAL_FAILURE(reconfigure({{7, 1200000, 30}, {7, 2000000, 20}}));
  ASSERT_TRUE(cm.got.waitFor([](const std::vector<EnergyState>& all) { return all.size() >= 2; }, 30000));
  ASSERT_NO_FATAL_FAILURE(reconfigure({{7, 2000000, 20}, {7, 1200000, 30}}));
  ASSERT_NO_FATAL_FAILURE(reconfigure({}));
  ASSERT_TRUE(cm.got.waitFor([](const std::vector<EnergyState>& all) { return all.size() >= 3; }, 30000));
  EXPECT_EQ(cm.got.items(), (std::vector<EnergyState>{first, second, off}));
  EXPECT_EQ(stop(), 0);
  cm.stop();
}

// The rows of one tag for several frequencies come as one tag, highest
// frequency first; a step id or a tag name narrows the answer.
TEST_P(ResMgrEnergyDatabase, TagQueryAnswersMergedTags) {
  const int me = static_cast<int>(getuid());
  const time_t now = time(nullptr);
  ASSERT_NO_FATAL_FAILURE(makeTables());
  ASSERT_NO_FATAL_FAILURE(setCoefficients({{7, 2400000, 1}}));
  ASSERT_NO_FATAL_FAILURE(addTags({{"t1", me, 2000000, now},
                                   {"t1", me, 2400000, now},
                                   {"t1", me, 1600000, now},
                                   {"t2", me, 2400000, now}}));
  ASSERT_NO_FATAL_FAILURE(startOnDatabase(0, false));
  using Tags = std::vector<std::pair<std::string, std::vector<int>>>;
  struct Case {
    const char* what;
    int flags;
    const char* step;
    const char* tag;
    Tags want;
  } cases[] = {
      {"every tag", QUERY_ALL, "", "", {{"t1", {2400000, 2000000, 1600000}}, {"t2", {2400000}}}},
      {"one tag name", QUERY_USER, "", "t2", {{"t2", {2400000}}}},
      {"the steps of a job", QUERY_JOBID, "node1.3", "t1", {{"t1", {2400000, 2000000, 1600000}}}},
      {"another job", QUERY_JOBID, "node1.4", "", {}},
      {"an id that is neither", QUERY_STEPID, "node1", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tags got;
    int ending = -1;
    EXPECT_EQ(queryTags(c.flags, c.step, c.tag, got, ending), static_cast<int>(c.want.size()));
    // Tags whose highest frequencies are the same come in either order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(ending, 0) << "the test's user is no administrator";
  }
  EXPECT_EQ(stop(), 0);
}

// A configuration database that cannot be opened stops the daemon, which
// ends with status 0 and says why.
class ResMgrWithoutItsDatabase : public ResMgrFixture {
 protected:
  ResMgrWithoutItsDatabase() : ResMgrFixture("resmgrnodb") {}
};

TEST_F(ResMgrWithoutItsDatabase, ADatabaseThatCannotBeOpenedStopsTheDaemon) {
  // The test's own ODBC set-up, so that no data source of the machine is
  // read.
  (void)OdbcTestEnv::get();
  std::ofstream(dir.file("Corva.cfg")) << "CorvaConfig = " << dir.file("cluster.cfg") << "\n"
                                       << "CorvaDB = no_such_data_source\n";
  write_config("boss", free_port(), free_port(), "");
  spawn();
  ASSERT_FALSE(HasFatalFailure());
  int code = child_exit_code(pid, 60000);
  if (code >= 0) pid = -1;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log_has("The configuration database no_such_data_source cannot be used."));
  EXPECT_FALSE(file_has(log(), "CORVA_RESOURCE_MANAGER_DAEMON STARTING UP", 0));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ResMgrEnergyDatabase,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param) == OdbcTestEnv::kSqliteDsn ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
