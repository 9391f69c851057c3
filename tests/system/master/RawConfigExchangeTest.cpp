// A configurator's raw configuration exchange against a real master's
// configuration service: the fetch of the eight buffers into this
// process's tables, the answer of a master whose configuration comes from
// files, the default port, and the end of the registration; and the
// configurator program of a machine configured from servers, which
// publishes what it fetched and ends its registration with its delete job.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fstream>
#include <functional>

#include "base_class/DBConnection.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TxObject.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "dbconfig/CvConfigDB.h"
#include "fwork/RawConfigExchange.h"
#include "net/Machine.h"
#include "tests/system/common/MastersProof.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Ref.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// With a default stanza of every kind, as the configurator's reset makes
// them, so that what it serves again is byte for byte the master's.
const char kStanzas[] =
    "[class default]\n[user default]\n[group default]\n[machine_group default]\n"
    "[class fetched]\npriority = 7\n"
    "[user alice]\ndefault_class = fetched\n"
    "[group staff]\nadmin = alice\n"
    "[machine_group mg1]\nregion = r1\n";

// What call writes on standard error (where this process's messages go).
std::string stderr_of(const std::function<void()>& call, const std::string& file) {
  fflush(stderr);
  int saved = dup(2);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0) return "";
  dup2(fd, 2);
  close(fd);
  call();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return read_file(file);
}

class RawConfigExchangeTest : public MasterProgram {
 protected:
  void TearDown() override {
    CvMachineGroup::initialize();
    CvConfig::initialize();
    Machine::clearRegistry();
    MasterProgram::TearDown();
  }
  // A master with MUNGE, its daemons started; from the database when
  // from_db (false when that cannot be had: the test then skips).
  bool startMaster(bool from_db, const std::string& extra) {
    Thread::initialize();
    if (from_db) {
      std::string why;
      if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) {
        skip_why = why;
        return false;
      }
    }
    startMunge();
    if (HasFatalFailure()) return false;
    configure(extra + kStanzas);
    if (from_db)
      std::ofstream(dir.file("Corva.cfg"), std::ios::app) << "CorvaDB = " << OdbcTestEnv::kSqliteDsn << "\n";
    start({"-f"});
    return all_started();
  }
  // The configurator's master file: this host as its one server.
  CvMasterConfig serverMaster() {
    std::string file = dir.file("configurator.cfg");
    std::ofstream(file) << "CorvaConfigServers = " << host_name() << "\n";
    CvMasterConfig m;
    m.read(file.c_str());
    return m;
  }
  // What this process knows before the fetch: the port, or none (-1).
  static void knowPort(int port) {
    if (port < 0) {
      CvConfig::set_this_cluster(nullptr);
      return;
    }
    auto c = Ref<CvCluster>(new CvCluster, "test");
    c->set_int(CV_VarConfigServicePort, port);
    CvConfig::set_this_cluster(c.get());
  }
  static std::string fetch(const CvMasterConfig& m) {
    try {
      RawConfigExchange::getRawConfigFromServer(m, false);
    } catch (CvError* e) {
      std::string text = e->message().c_str();
      delete e;
      return text;
    }
    return "";
  }
  // The tables hold the master's stanzas.
  void expectTheMastersStanzas() {
    auto c = Ref<CvConfig>::adopt(CvConfig::find_stanza("fetched", CV_ClassType), "test");
    ASSERT_TRUE(c) << "no class fetched";
    EXPECT_EQ(static_cast<CvClass*>(c.get())->get_sysprio(), 7);
    auto u = Ref<CvConfig>::adopt(CvConfig::find_stanza("alice", CV_UserType), "test");
    auto* k = dynamic_cast<CvKeywordStanza*>(u.get());
    ASSERT_NE(k, nullptr) << "no user alice";
    ASSERT_NE(k->keyword("default_class"), nullptr);
    EXPECT_STREQ(k->keyword("default_class"), "fetched");
    auto g = Ref<CvConfig>::adopt(CvConfig::find_stanza("staff", CV_GroupType), "test");
    EXPECT_TRUE(g) << "no group staff";
    auto mg = Ref<CvMachineGroup>::adopt(CvMachineGroup::find_machine_group("mg1"), "test");
    ASSERT_TRUE(mg) << "no machine group mg1";
    EXPECT_EQ(mg->get_region(), "r1");
    ASSERT_NE(CvConfig::this_cluster, nullptr);
    EXPECT_EQ(CvConfig::this_cluster->get_int(CV_VarMasterStreamPort), ports["MASTER_STREAM_PORT"]);
  }
  // The buffers the master serves, asked for directly; empty when the
  // answer was not 0 and eight buffers.
  static std::vector<std::string> servedBuffers(int port) {
    std::vector<std::string> out;
    ScheddClient c(port, host_name().c_str());
    if (!c.ok() || !c.command(RawCfgCmd) || !c.stream().endofrecord(1)) return out;
    CvStream& s = c.stream();
    if (!mastersProof(s)) return out;
    s.decode();
    int ack = -1, count = 0;
    if (!s.route(ack) || ack != 0 || !s.route(count) || count != 8) return out;
    for (int i = 0; i < count; ++i) {
      datum d;
      if (!s.route(d)) return {};
      out.emplace_back(d.dptr ? d.dptr : "", d.dsize);
      free(d.dptr);
    }
    return out;
  }
  std::string skip_why;
};

TEST_F(RawConfigExchangeTest, ADatabaseMasterServesWhatTheConfiguratorServesAgainAndTakesTheDeregistration) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  int service_port = free_port();
  bool up = startMaster(true, "CONFIG_SERVICE_PORT = " + std::to_string(service_port) +
                                  "\nMASTER_DEBUG = D_FULLDEBUG D_COMMAND_TRACE\n");
  if (!skip_why.empty()) GTEST_SKIP() << skip_why;
  ASSERT_TRUE(up);
  CvMasterConfig m = serverMaster();
  knowPort(service_port);
  EXPECT_EQ(fetch(m), "");
  expectTheMastersStanzas();
  EXPECT_TRUE(log_has("inbound raw trans action from machine"));
  // What this process would hand a parent ("-r") is what the master served.
  std::vector<std::string> served = servedBuffers(service_port);
  ASSERT_EQ(served.size(), 8u);
  std::vector<std::string> again = RawConfigExchange::prepareRawConfigBuffers();
  ASSERT_EQ(again.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(again[i], served[i]) << "buffer " << i;

  knowPort(service_port);
  EXPECT_EQ(RawConfigExchange::deregisterAtServer(m), 0);
  EXPECT_TRUE(log_has("@@@ DeregisterHostCmd from"));
}

TEST_F(RawConfigExchangeTest, AMasterOnFilesAnswersMinusOneAndNothingIsRead) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  ASSERT_TRUE(startMaster(false, ""));
  CvMasterConfig m = serverMaster();
  // A master on files answers the exchange on its stream port.
  knowPort(ports["MASTER_STREAM_PORT"]);
  std::string error;
  std::string said = stderr_of([&] { error = fetch(m); }, dir.file("stderr"));
  EXPECT_NE(said.find("Corvane on " + host_name() + " is not configured to use a database."),
            std::string::npos)
      << said;
  EXPECT_NE(error.find("Failed to read configuration data from raw configuration buffers."),
            std::string::npos)
      << error;
  EXPECT_TRUE(log_has("Corvane is not configured to use a database."));
}

TEST_F(RawConfigExchangeTest, WithNoServerUpNoServerCanBeUsed) {
  Thread::initialize();
  CvMasterConfig m = serverMaster();
  // A port nobody listens on.
  knowPort(free_port());
  std::string error;
  std::string said = stderr_of([&] { error = fetch(m); }, dir.file("stderr"));
  EXPECT_NE(said.find("No server could be used to retrieve configuration data."), std::string::npos) << said;
  EXPECT_NE(error.find("No Corvane daemon is available on the configuration hosts to provide configuration "
                       "data for this node."),
            std::string::npos)
      << error;
}

// True when nothing holds the port (it could be bound and was let go).
bool port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

TEST_F(RawConfigExchangeTest, WithoutAKnownPortTheServiceIsSoughtOn9601AndAConfiguratorPublishesWhatItFetched) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  if (!port_free(9601)) GTEST_SKIP() << "port 9601 is taken on this machine";
  // The master's service on its default port.
  retry_taken_ports = false;
  bool up = startMaster(true, "");
  if (!skip_why.empty()) GTEST_SKIP() << skip_why;
  ASSERT_TRUE(up);
  // The registered hosts go to the database: its tables, for the local
  // cluster "default".
  {
    DBConnection conn;
    int rc = conn.connect(OdbcTestEnv::kSqliteDsn, "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster cluster;
    TCV_RegisteredHost hosts;
    ASSERT_EQ(tx.createTable(cluster), 0);
    ASSERT_EQ(tx.createTable(hosts), 0);
    cluster.set_clusterID(5);
    cluster.set_cluster_name("default");
    ASSERT_EQ(tx.insert(cluster, false), 0);
  }
  CvMasterConfig m = serverMaster();
  knowPort(-1);
  EXPECT_EQ(fetch(m), "");
  expectTheMastersStanzas();

  // The configurator program of a machine configured from this server, in
  // an IPC namespace of this test's own: it publishes the segment it
  // fetched, and its delete job removes it and ends the registration.
  if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of our own: " << strerror(errno);
  const key_t key = 0x4c1f0a;
  std::string configurator_cfg = dir.file("configurator.cfg");
  std::ofstream(configurator_cfg, std::ios::app) << "CorvaConfigShmKey = " << key << "\n";
  auto run = [&](const std::vector<std::string>& args, std::string& printed) {
    return run_as_user(0, 0, "/", CVR_CONFIGURATOR_BIN, args, {{"CORVA_CONFIG", configurator_cfg}}, printed,
                       60000);
  };
  const std::string me = lower(host_name());
  auto registered = [&] {
    std::vector<string> names;
    if (CvConfigDB::getRegisteredHostNames(names) < 0) return -1;
    for (const string& n : names)
      if (lower(n.c_str()) == me) return 1;
    return 0;
  };
  ASSERT_TRUE(CvConfigDB::initDBConnectionPool(OdbcTestEnv::kSqliteDsn, 1, 2));
  auto local = Ref<CvCluster>(new CvCluster, "test");
  local->setMyName("default");
  CvConfig::set_this_cluster(local.get());
  // This process's own fetch registered the host: it ends that first.
  EXPECT_TRUE(eventually([&] { return registered() == 1; }, 30000)) << "the fetch registered nothing";
  ASSERT_EQ(RawConfigExchange::deregisterAtServer(m), 0);
  ASSERT_TRUE(eventually([&] { return registered() == 0; }, 30000)) << "the host is still registered";

  std::string printed;
  ASSERT_EQ(run({}, printed), 0) << printed;
  int shm = shmget(key, 0, 0);
  ASSERT_GE(shm, 0) << "no segment with the master file's key";
  shmid_ds st{};
  ASSERT_EQ(shmctl(shm, IPC_STAT, &st), 0);
  EXPECT_EQ(st.shm_perm.mode & 0777, 0744u) << "the segment is not published";
  EXPECT_TRUE(eventually([&] { return registered() == 1; }, 30000)) << "the configurator is not registered";

  ASSERT_EQ(run({"-d"}, printed), 0) << printed;
  EXPECT_NE(printed.find("cvctl: 1 Corvane configuration semaphores and 1 Corvane shared memory segments have "
                         "been removed from "),
            std::string::npos)
      << printed;
  EXPECT_LT(shmget(key, 0, 0), 0) << "the segment is still there";
  EXPECT_TRUE(eventually([&] { return registered() == 0; }, 30000)) << "the host is still registered";
  CvConfig::set_this_cluster(nullptr);
}

}  // namespace
