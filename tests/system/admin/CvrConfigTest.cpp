// cvrconfig as a program on each backend: the initialisation points the
// master file at the database and stores the cluster file, the keyword and
// stanza operations print their results, and the refusals (conflicting
// options, not root, not an administrator, a data source that cannot be
// reached) print their messages and change nothing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TxObject.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "net/LocalHost.h"
#include "tests/system/admin/RunCommand.h"
#include "tests/system/common/RunAsUser.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

namespace {

using V = std::vector<std::string>;
constexpr char kDone[] = "cvrconfig: The database operation has completed.\n";
// The database password of the location file: never printed.
const std::string kSecret = "cvrcfg-s3cret";

class CvrConfigCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // Others may read the directory: a test runs the command as an account
    // of its own too.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    cluster = dir.file("cluster.cfg");
    master = dir.file("Corva.cfg");
    write_file(cluster,
               "CORVA_ADMIN = root\n[machine default]\nMAX_STARTERS = 2\n[class small]\npriority = 10\n");
    original = "# the master file of the test\nCorvaUserid = corva\nCorvaConfig = " + cluster +
               "\nCorvaConfigShmKey = 12345\n";
    write_file(master, original);
    ASSERT_EQ(chmod(master.c_str(), 0644), 0);
    setenv("CORVA_CFGLOC", dir.file("cfgloc").c_str(), 1);
  }
  void TearDown() override { unsetenv("CORVA_CFGLOC"); }

  void location(const std::string& dsn) {
    write_file(dir.file("cfgloc"),
               "type = test\ndsn = " + dsn + "\nuser = corva\npassword = " + kSecret + "\n");
    ASSERT_EQ(chmod(dir.file("cfgloc").c_str(), 0600), 0);
  }
  int run(V args, std::string& printed) {
    args.insert(args.begin(), CVR_CVRCONFIG_BIN);
    return run_command(args, master, dir.file("printed"), printed, 120000);
  }

  TempDir dir{"cvrconfig"};
  std::string cluster, master, original;
};

class CvrConfigOnDatabase : public CvrConfigCommand, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    CvrConfigCommand::SetUp();
    location(GetParam());
  }
  void initialise() {
    std::string printed;
    ASSERT_EQ(run({"-i", "-q", "-f", cluster}, printed), 0) << printed;
  }
};

TEST_P(CvrConfigOnDatabase, InitialisationPointsTheMasterFileAtTheDatabase) {
  std::string printed;
  ASSERT_EQ(run({"-i", "-q", "-f", cluster}, printed), 0) << printed;
  EXPECT_NE(printed.find("cvrconfig: The database initialization has completed.\n"), std::string::npos)
      << printed;
  EXPECT_EQ(printed.find(kSecret), std::string::npos) << printed;
  std::string text = read_file(master);
  std::string tail = std::string("CorvaDB = ") + GetParam() + "\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_NE(text.find("\n#CorvaConfig = " + cluster + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCorvaConfigShmKey = 12345\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat(master.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_EQ(run({"-s", "-d", "class"}, printed), 0) << printed;
  EXPECT_EQ(printed, "[class small]\npriority = 10\n");
  // Again, with the tables there: the data is replaced.
  write_file(cluster, "[class big]\n");
  ASSERT_EQ(run({"-i", "-q", "-f", cluster}, printed), 0) << printed;
  EXPECT_NE(
      printed.find("already contains Corvane configuration data.\nAll configuration data in the Corvane "
                   "tables is replaced.\n"),
      std::string::npos)
      << printed;
  ASSERT_EQ(run({"-s", "-d", "class"}, printed), 0) << printed;
  EXPECT_EQ(printed, "[class big]\n");
}

TEST_P(CvrConfigOnDatabase, KeywordsAndStanzasAreChangedAndShown) {
  initialise();
  if (HasFatalFailure()) return;
  struct Step {
    V args;
    int code;
    std::string printed;  // exactly, or a part of it with a leading '*'
  } steps[] = {
      {{"-c", "MAX_STARTERS=4"}, 0, ""},
      {{"-d", "MAX_STARTERS"}, 0, "MAX_STARTERS = 4\n"},
      {{"-h", "node1", "-d", "MAX_STARTERS", "SPEED"},
       0,
       "No configured value has been set for MAX_STARTERS on node1.\nThe configured default value: 4 is "
       "used.\nNo configured value has been set for SPEED on node1.\n"},
      {{"-N", "-h", "node1", "-c", "MAX_STARTERS", "=", "6"}, 0, ""},
      {{"-h", "node1", "-d", "MAX_STARTERS"}, 0, "node1:MAX_STARTERS = 6\n"},
      {{"-s", "-a", "class=big"}, 0, kDone},
      {{"-s", "-c", "class=big", "priority=5"}, 0, kDone},
      {{"-s", "-a", "class=big:night"}, 0, kDone},
      {{"-s", "-d", "class=big"}, 0, "[class big]\npriority = 5\n[class big:night]\n"},
      {{"-s", "-c", "class=big", "priority=high"},
       253,
       "*cvrconfig: 2544-013 Configuration errors were found when checking the configuration data.\n"},
      {{"-s", "-r", "class=big"}, 0, kDone},
      {{"-s", "-d", "class=big"}, 255, "*There is no stanza class big."},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::PrintToString(s.args));
    std::string printed;
    EXPECT_EQ(run(s.args, printed), s.code) << printed;
    if (!s.printed.empty() && s.printed[0] == '*') {
      EXPECT_NE(printed.find(s.printed.substr(1)), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed, s.printed);
    }
  }
  write_file(dir.file("stanzas"), "[machine node2]\nMAX_STARTERS = 1\n[adapter eth0]\n");
  std::string printed;
  EXPECT_EQ(run({"-s", "-a", "-f", dir.file("stanzas")}, printed), 0);
  EXPECT_EQ(printed, kDone);
  EXPECT_EQ(run({"-h", "node2", "-d", "MAX_STARTERS"}, printed), 0);
  EXPECT_EQ(printed, "node2:MAX_STARTERS = 1\n");
}

TEST_P(CvrConfigOnDatabase, ADataSourceThatCannotBeReachedLeavesTheMasterFileAlone) {
  location("corva_nowhere");
  std::string printed;
  EXPECT_EQ(run({"-i", "-q", "-f", cluster}, printed), 255);
  EXPECT_NE(printed.find("cvrconfig: 2544-001 Cannot connect to the database defined by the DSN stanza "
                         "corva_nowhere.\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("cvrconfig: The database was not initialized.\n"), std::string::npos) << printed;
  EXPECT_EQ(read_file(master), original);
  EXPECT_EQ(printed.find(kSecret), std::string::npos) << printed;
}

// A change made without -N reconfigures the cluster: every host registered
// in the database gets the configurator's "-u reconfig", this machine's
// here and the others' through the remote shell (the test's cvrsh, whose
// hosts run the command through a rig script of the test). With -N, and
// for the initialisation and the displays, nothing runs. A host that
// cannot be reached leaves the change made and says so, with a status of
// its own.
class CvrConfigReconfigures : public CvrConfigOnDatabase {
 protected:
  void SetUp() override {
    CvrConfigOnDatabase::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    here = local_host_name().c_str();
    conf = dir.file("configurator.sh");
    write_script(conf, "echo \"${RIG_HOST:-here} $*\" >> " + dir.file("configurator.log") + "\n");
    // cvrsh runs a rig host's command through the rig's script: this one
    // runs it here, naming the host.
    ASSERT_EQ(mkdir(dir.file("rig").c_str(), 0755), 0);
    write_file(dir.file("rig/hosts.list"), "node1.example\nnode2.example\n");
    write_script(dir.file("rig.sh"), "RIG_HOST=$4\nexport RIG_HOST\nshift 4\nexec \"$@\"\n");
    for (const char* log : {"configurator.log", "rsh.log"}) write_file(dir.file(log), "");
    env = {{"CVRSH_LOG", dir.file("rsh.log")},
           {"CORVA_RIG", dir.file("rig")},
           {"CVRSH_RIG_SCRIPT", dir.file("rig.sh")}};
    for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    write_file(cluster, "CORVA_ADMIN = root\nCV_RSH_COMMAND = " + std::string(CVR_CVRSH_BIN) +
                            "\n[machine default]\nMAX_STARTERS = 2\n[class small]\npriority = 10\n");
    write_file(master, original + "CorvaConfigurator = " + conf + "\n");
    initialise();
    if (HasFatalFailure()) return;
    register_hosts({"node1.example", here, "node2.example"});
  }
  void TearDown() override {
    for (const auto& e : env) unsetenv(e.first.c_str());
    unsetenv("CVRSH_FAIL_HOSTS");
    CvrConfigOnDatabase::TearDown();
  }
  void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  void register_hosts(const std::vector<std::string>& hosts) {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster c;
    DBCondition named;
    named.where("cluster_name", DBCondition::EQ, "default");
    ASSERT_EQ(tx.query(c, &named, true), 0);
    ASSERT_EQ(tx.fetch(c), 0) << "the initialisation made the cluster's row";
    int id = c.clusterID();
    tx.close(c);
    TCV_RegisteredHost row;
    int order = 0;
    for (const std::string& h : hosts) {
      row.set_clusterID(id);
      row.set_host_name(h.c_str());
      row.set_local_name("cfgserver");
      row.set_reg_order(++order);
      ASSERT_EQ(tx.insert(row, false), 0);
    }
  }
  // What ran since the last call: the configurator's lines (host, words)
  // and the remote shell's; both logs are emptied.
  std::string ran() {
    std::string out = read_file(dir.file("configurator.log")) + "|" + read_file(dir.file("rsh.log"));
    write_file(dir.file("configurator.log"), "");
    write_file(dir.file("rsh.log"), "");
    return out;
  }

  std::string here, conf;
  std::vector<std::pair<std::string, std::string>> env;
};

TEST_P(CvrConfigReconfigures, AChangeReconfiguresEveryRegisteredHostUnlessToldNot) {
  const std::string round = "node1.example -u reconfig\nhere -u reconfig\nnode2.example -u reconfig\n|" +
                            std::string("node1.example -n ") + conf + " -u reconfig\nnode2.example -n " +
                            conf + " -u reconfig\n";
  write_file(dir.file("stanzas"), "[class night]\npriority = 1\n");
  write_file(dir.file("more"), "[class late]\n");
  struct Case {
    V args;
    std::string printed;
    bool reconfigures;
  } cases[] = {
      {{"-c", "MAX_STARTERS=4"}, "", true},
      {{"-N", "-c", "MAX_STARTERS=5"}, "", false},
      {{"-h", "node1", "-c", "MAX_STARTERS=3"}, "", true},
      {{"-s", "-c", "class=small", "priority=5"}, kDone, true},
      {{"-s", "-N", "-c", "class=small", "priority=6"}, kDone, false},
      {{"-s", "-a", "class=big"}, kDone, true},
      {{"-s", "-N", "-a", "class=bigger"}, kDone, false},
      {{"-s", "-r", "class=big"}, kDone, true},
      {{"-s", "-N", "-r", "class=bigger"}, kDone, false},
      {{"-s", "-a", "-f", dir.file("stanzas")}, kDone, true},
      {{"-s", "-N", "-a", "-f", dir.file("more")}, kDone, false},
      {{"-d", "MAX_STARTERS"}, "MAX_STARTERS = 5\n", false},
      {{"-s", "-d", "class=small"}, "[class small]\npriority = 6\n", false},
      {{"-i", "-q", "-f", cluster}, "*cvrconfig: The database initialization has completed.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string printed;
    EXPECT_EQ(run(c.args, printed), 0) << printed;
    if (!c.printed.empty() && c.printed[0] == '*') {
      EXPECT_NE(printed.find(c.printed.substr(1)), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed, c.printed);
    }
    EXPECT_EQ(ran(), c.reconfigures ? round : "|");
  }
}

TEST_P(CvrConfigReconfigures, AHostThatCannotBeReachedLeavesTheChangeAndSaysSo) {
  setenv("CVRSH_FAIL_HOSTS", "node1.example", 1);
  std::string printed;
  // -12: the change is stored, the reconfiguration did not go through.
  EXPECT_EQ(run({"-c", "MAX_STARTERS=7"}, printed), 244) << printed;
  EXPECT_NE(printed.find("cvrconfig: Unable to reach host node1.example.\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("cvrconfig: The change is stored in the database, but Corvane could not be "
                         "reconfigured on every registered host. Run \"cvrctl -g reconfig\" to reconfigure "
                         "it.\n"),
            std::string::npos)
      << printed;
  // The hosts after the one that failed are still reached.
  EXPECT_EQ(ran(), "here -u reconfig\nnode2.example -u reconfig\n|node1.example -n " + conf +
                       " -u reconfig\nnode2.example -n " + conf + " -u reconfig\n");
  ASSERT_EQ(run({"-d", "MAX_STARTERS"}, printed), 0) << printed;
  EXPECT_EQ(printed, "MAX_STARTERS = 7\n");
  // With -N the unreachable host is not asked.
  EXPECT_EQ(run({"-N", "-c", "MAX_STARTERS=8"}, printed), 0) << printed;
  EXPECT_EQ(ran(), "|");
}

INSTANTIATE_TEST_SUITE_P(Backends, CvrConfigReconfigures,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Backends, CvrConfigOnDatabase,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(CvrConfigCommand, LinesThatCannotRunChangeNothing) {
  const std::string usage = "cvrconfig: Usage: cvrconfig -? | -H | -v | -i [-q]";
  struct Case {
    V args;
    int code;
    std::string printed;           // the start of what is printed
    std::string master_text = "";  // "" = the fixture's master file
  } cases[] = {
      {{"-i", "-c", "K=V"},
       1,
       "cvrconfig: 2512-039 The -c option is not compatible with any of the following options: -d, -i, -f, "
       "-a, "
       "-r.\n" +
           usage},
      {{"-s", "-a", "-f", "a", "b"}, 1, "the option -a -f can only accept one parameter.\n" + usage},
      {{"-q"}, 255, usage},
      {{"-h", "node1", "-i"}, 255, usage},
      // No operation: nothing to say once the ODBC library and the master
      // file are there; the master file's checks come first.
      {{"-s"}, 255, "", original + "CorvaDB = corva_x\n"},
      {{"-r", "class=x"}, 255, "", original + "CorvaDB = corva_x\n"},
      {{"-s"},
       255,
       "cvrconfig: 2544-017 A value for the keyword CorvaDB is not specified in the master configuration "
       "file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string& text = c.master_text.empty() ? original : c.master_text;
    write_file(master, text);
    std::string printed;
    EXPECT_EQ(run(c.args, printed), c.code) << printed;
    if (c.printed.empty()) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
    }
    EXPECT_EQ(read_file(master), text);
  }
}

TEST_F(CvrConfigCommand, OnlyRootInitialisesAndOnlyAdministratorsChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another account";
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  // One account per test process: test programs may run side by side.
  const std::string name = "cvrcfg" + std::to_string(getpid());
  struct Account {
    std::string name;
    ~Account() { remove_test_account(name); }
  } account{name};
  ASSERT_TRUE(make_test_account(name));
  const passwd* pw = getpwnam(name.c_str());
  ASSERT_NE(pw, nullptr);
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  location(OdbcTestEnv::kSqliteDsn);
  // The configuration in the database names root alone as administrator.
  std::string printed;
  ASSERT_EQ(run({"-i", "-q", "-f", cluster}, printed), 0) << printed;
  // The account reaches the database as an administrator's session would:
  // the data source's directory and file are its own while it runs. Root's
  // runs get them back, since root connects only while nobody else can
  // change the driver manager's files there.
  const std::string odbc_dir = OdbcTestEnv::get().dir();
  struct Lend {
    std::vector<std::string> paths;
    bool to(uid_t u, gid_t g) const {
      for (const std::string& p : paths)
        if (chown(p.c_str(), u, g) != 0) return false;
      return true;
    }
    ~Lend() { to(0, 0); }
  } lend{{odbc_dir, odbc_dir + "/corva.db"}};
  ASSERT_TRUE(lend.to(uid, gid));
  std::string before = read_file(master);
  struct Case {
    V args;
    const char* message;
  } cases[] = {
      {{"-i", "-q", "-f", cluster}, "cvrconfig: 2539-615 The -i command must be run as root.\n"},
      {{"-c", "MAX_STARTERS=9"},
       "cvrconfig: 2512-025 Only the Corvane administrator is permitted to issue this command.\n"},
      {{"-s", "-r", "class=small"},
       "cvrconfig: 2512-025 Only the Corvane administrator is permitted to issue this command.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(
        run_as_user(uid, gid, "/", CVR_CVRCONFIG_BIN, c.args, {{"CORVA_CONFIG", master}}, printed, 120000),
        255);
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    // The refusal comes from the list the database holds, not from a
    // database that could not be read.
    EXPECT_EQ(printed.find("A database operation was not successful"), std::string::npos) << printed;
    EXPECT_EQ(read_file(master), before);
  }
  ASSERT_TRUE(lend.to(0, 0));
  ASSERT_EQ(run({"-s", "-d", "class=small"}, printed), 0) << printed;
  EXPECT_EQ(printed, "[class small]\npriority = 10\n");

  // Once the database names the account an administrator, its changes are
  // made.
  ASSERT_EQ(run({"-s", "-c", "cluster=default", "CORVA_ADMIN=root " + name}, printed), 0) << printed;
  ASSERT_TRUE(lend.to(uid, gid));
  EXPECT_EQ(run_as_user(uid, gid, "/", CVR_CVRCONFIG_BIN, {"-c", "MAX_STARTERS=9"},
                        {{"CORVA_CONFIG", master}}, printed, 120000),
            0)
      << printed;
  ASSERT_TRUE(lend.to(0, 0));
  ASSERT_EQ(run({"-d", "MAX_STARTERS"}, printed), 0) << printed;
  EXPECT_EQ(printed, "MAX_STARTERS = 9\n");
}

}  // namespace
