// The registered hosts of a cluster configured from the database, as the
// configurators and the configuration hosts meet them: a configurator that
// fetches the raw configuration (79) from a master is registered in the
// configuration database, the resource manager answers the registered
// hosts (223) from there, and the end of a registration (224) takes the
// host out again. The master runs the real resource manager.
#include <unistd.h>

#include <cctype>

#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TxObject.h"
#include "config/CvMachine.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "fwork/QueryRegisteredHostsOutboundTransaction.h"
#include "config/tests/MachineRecordDatum.h"
#include "sdo/BufferFileDesc.h"
#include "tests/system/common/MastersProof.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

class RegisteredHostsTest : public MasterProgram {
 protected:
  void SetUp() override {
    MasterProgram::SetUp();
    if (HasFatalFailure()) return;
    // The master runs the resource manager itself, not its stand-in.
    unlink(bin("resmgr").c_str());
    ASSERT_EQ(symlink(CVR_RESOURCE_MGR_BIN, bin("resmgr").c_str()), 0);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::string text = read_file(dir.file("resmgr.log"));
      if (text.size() > 6000) text = text.substr(text.size() - 6000);
      ADD_FAILURE() << "resource manager log:\n" << text;
    }
    MasterProgram::TearDown();
  }

  // The database: the local cluster "default" as 7 (and another as 8), an
  // empty registered-host table; then a master configured from it, with
  // this machine and member.test in the machine group rack, and member.test
  // reported to the resource manager.
  void startOnDatabase() {
    Thread::initialize();
    {
      DBConnection conn;
      int rc = conn.connect(OdbcTestEnv::kSqliteDsn, "", "");
      ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
      TxObject tx(&conn);
      TCV_Cluster cluster;
      ASSERT_EQ(tx.createTable(cluster), 0);
      for (auto [id, name] : {std::pair<int, const char*>{7, "default"}, {8, "other"}}) {
        cluster.set_clusterID(id);
        cluster.set_cluster_name(name);
        ASSERT_EQ(tx.insert(cluster, false), 0);
      }
      TCV_RegisteredHost hosts;
      ASSERT_EQ(tx.createTable(hosts), 0);
    }
    std::ofstream(dir.file("Corva.cfg"), std::ios::app) << "CorvaDB = " << OdbcTestEnv::kSqliteDsn << "\n";
    startMunge();
    if (HasFatalFailure()) return;
    service_port = free_port();
    configure("CONFIG_SERVICE_PORT = " + std::to_string(service_port) + "\nSPOOL = " + dir.file("spool") +
              "\nRESOURCE_MGR_DEBUG = D_FULLDEBUG\n[machine group rack]\n[machine " + host_name() +
              "]\nmachine_group = rack\n[machine member.test]\nmachine_group = rack\n");
    start({"-f"});
    ASSERT_TRUE(eventually([&] { return ScheddClient(service_port, host_name().c_str()).ok(); }, 60000))
        << "nothing listens on the configuration-service port";
    ASSERT_TRUE(eventually(
        [&] { return ScheddClient(ports["RESOURCE_MANAGER_STREAM_PORT"], host_name().c_str()).ok(); }, 60000))
        << "the resource manager does not listen";
    // The execution daemon of member.test reports: the machine joins its
    // group in the resource manager.
    ScheddClient startd(ports["RESOURCE_MANAGER_STREAM_PORT"], "member.test");
    ASSERT_TRUE(startd.ok());
    CvMachine m("member.test");
    m.set_startd_state(string("Idle"));
    auto* out = new BufferFileDesc;
    CvStream buf(out);
    buf.encode();
    Element* none = nullptr;
    ASSERT_TRUE(buf.route(none) && put_machine_record(buf, m, true) && buf.endofrecord(1));
    std::string bytes = out->bytes();
    char* p = bytes.data();
    int len = static_cast<int>(bytes.size());
    ASSERT_TRUE(startd.command(StartdInfoTransaction) && startd.stream().route_bytes(p, len) &&
                startd.stream().endofrecord(1));
    ASSERT_TRUE(file_has(dir.file("resmgr.log"), "machine member.test joins machine group rack", 30000));
  }

  // What a configurator on `host` does: 79 (answered 0 and the buffers) or
  // 224 (answered nothing), on the configuration-service port.
  void fetchAs(const char* host) {
    ScheddClient c(service_port, host);
    ASSERT_TRUE(c.ok()) << host;
    ASSERT_TRUE(c.command(RawCfgCmd) && c.stream().endofrecord(1)) << host;
    CvStream& s = c.stream();
    ASSERT_TRUE(mastersProof(s)) << host;
    s.decode();
    int ack = 99, count = -1;
    ASSERT_TRUE(s.route(ack) && s.route(count)) << host;
    EXPECT_EQ(ack, 0) << host;
    EXPECT_EQ(count, 8) << host;
    // The answer is read to its end, after which the master registers.
    EXPECT_TRUE(s.skiprecord()) << host;
  }
  void deregisterAs(const char* host) {
    ScheddClient c(service_port, host);
    ASSERT_TRUE(c.ok()) << host;
    ASSERT_TRUE(c.command(DeregisterHostCmd) && c.stream().endofrecord(1)) << host;
  }

  // The table's rows of the local cluster: host and the local name it
  // reached (in lower case), in registration order.
  static std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    DBConnection conn;
    int rc = conn.connect(OdbcTestEnv::kSqliteDsn, "", "");
    if (rc != 0 && rc != 1) return out;
    TxObject tx(&conn);
    TCV_RegisteredHost row;
    DBCondition cond;
    cond.where("clusterID", DBCondition::EQ, 7).orderBy("reg_order");
    if (tx.query(row, &cond, true) != 0) return out;
    while (tx.fetch(row) == 0) out.emplace_back(row.host_name(), lower(row.local_name()));
    tx.close(row);
    return out;
  }

  // 223 to the resource manager, from this machine's daemons; -1 when no
  // answer came.
  int registered(std::vector<std::string>& out) {
    std::vector<string> names;
    int n = QueryRegisteredHostsOutboundTransaction::ask(string(host_name().c_str()),
                                                         ports["RESOURCE_MANAGER_STREAM_PORT"], names, 60000);
    out.clear();
    for (const string& name : names) out.emplace_back(name.c_str());
    return n;
  }

  // How many times the master has logged the end of a registration (or of
  // a deregistration) of host.
  int logged(const std::string& host, bool registration) {
    std::string line = "Host " + lower(host) + (registration ? " is registered," : " is not registered.");
    std::string text = read_file(log());
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
  }

  int service_port = 0;
};

TEST_F(RegisteredHostsTest, AConfiguratorIsRegisteredInTheDatabaseUntilItDeregisters) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  startOnDatabase();
  if (HasFatalFailure()) return;
  const std::string me = lower(host_name());
  // The machines of the groups follow the registered hosts: the one that
  // reported (this machine's own daemons have not).
  const std::vector<std::string> configured = {"member.test"};
  struct Step {
    const char* what;
    bool fetch;  // 79, else 224
    const char* host;
    std::vector<std::string> want;  // the registered hosts, in order
  } steps[] = {
      {"a first configurator", true, "conf2.test", {"conf2.test"}},
      {"the order is that of registration", true, "Conf1.Test", {"conf2.test", "conf1.test"}},
      {"fetching again registers nothing new", true, "conf2.test", {"conf2.test", "conf1.test"}},
      {"the end of a registration", false, "conf2.test", {"conf1.test"}},
      {"a host never registered", false, "stranger.test", {"conf1.test"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Each step's writes end before the next step starts: a registration
    // still under way would otherwise cross the next step's.
    int before = logged(s.host, s.fetch);
    if (s.fetch)
      fetchAs(s.host);
    else
      deregisterAs(s.host);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return logged(s.host, s.fetch) > before; }, 30000));
    // 224 is not answered: its effect is waited for.
    std::vector<std::pair<std::string, std::string>> want_rows;
    for (const std::string& h : s.want) want_rows.emplace_back(h, me);
    EXPECT_TRUE(eventually([&] { return rows() == want_rows; }, 30000));
    std::vector<std::string> got;
    std::vector<std::string> want = s.want;
    want.insert(want.end(), configured.begin(), configured.end());
    EXPECT_EQ(registered(got), static_cast<int>(want.size()));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
