// The master's configuration service as a configurator meets it: the raw
// configuration (79), the statistics (13) and the end of a registration
// (224), on the master's stream port and, with a database configuration,
// on the configuration-service port; and who may use them.
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>

#include "config/CvConfigStats.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "sdo/BufferFileDesc.h"
#include "tests/system/common/MastersProof.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

class ConfigServiceTest : public MasterProgram {
 protected:
  // A master of a file configuration, with MUNGE, its daemons started.
  void startMaster(const std::string& extra = "") {
    Thread::initialize();
    startMunge();
    if (HasFatalFailure()) return;
    configure(extra);
    start({"-f"});
    ASSERT_TRUE(all_started());
  }
  // The answer to a transaction whose request is its code alone: the ints
  // of the record (as many as `want` asks for), then whether the record
  // ended there (one more int cannot be read). False when the first int
  // did not come.
  static bool askCodeAlone(ScheddClient& c, int code, std::vector<int>& got, size_t want, bool& ended) {
    if (!c.command(code) || !c.stream().endofrecord(1)) return false;
    CvStream& s = c.stream();
    // The raw configuration comes from a master only: its proof first.
    if (code == RawCfgCmd && !mastersProof(s)) return false;
    s.decode();
    got.clear();
    for (size_t i = 0; i < want; ++i) {
      int v = 0;
      if (!s.route(v)) return !got.empty();
      got.push_back(v);
    }
    int extra = 0;
    ended = !s.route(extra);
    return s.skiprecord();
  }
};

TEST_F(ConfigServiceTest, FileConfigurationAnswersMinusOneAndTheEndOfRecord) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  startMaster();
  ScheddClient c(ports["MASTER_STREAM_PORT"], host_name().c_str());
  ASSERT_TRUE(c.ok());
  // One connection serves each in turn: every answer ends its record, and
  // 224 answers nothing at all (the 13 after it is answered next).
  struct Row {
    int code;
    const char* what;
  } rows[] = {{RawCfgCmd, "79"}, {ConfigStatsCmd, "13"}, {RawCfgCmd, "79 again"}};
  for (const Row& r : rows) {
    std::vector<int> got;
    bool ended = false;
    ASSERT_TRUE(askCodeAlone(c, r.code, got, 1, ended)) << r.what;
    EXPECT_EQ(got, std::vector<int>{-1}) << r.what;
    EXPECT_TRUE(ended) << r.what << ": the record goes on after the answer";
  }
  ASSERT_TRUE(c.command(DeregisterHostCmd) && c.stream().endofrecord(1));
  std::vector<int> got;
  bool ended = false;
  ASSERT_TRUE(askCodeAlone(c, ConfigStatsCmd, got, 1, ended));
  EXPECT_EQ(got, std::vector<int>{-1});
  EXPECT_TRUE(ended);
  EXPECT_TRUE(log_has("Corvane is not configured to use a database."));
}

TEST_F(ConfigServiceTest, OnlyDaemonsOfClusterMachinesAreServed) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  int uid = account_uid("nobody");
  if (uid < 0) GTEST_SKIP() << "no account nobody";
  startMaster();
  int port = ports["MASTER_STREAM_PORT"];
  std::string host = host_name();
  for (int code : {RawCfgCmd, ConfigStatsCmd, DeregisterHostCmd}) {
    // Refused before anything is read: the connection ends unanswered.
    bool answered = on_thread_as<bool>(uid, account_gid("nobody"), true, [&] {
      ScheddClient c(port, host.c_str());
      if (!c.ok() || !c.command(code) || !c.stream().endofrecord(1)) return false;
      int v = 0;
      return c.readInt(v);
    });
    EXPECT_FALSE(answered) << code;
  }
  EXPECT_TRUE(log_has("refusing RawCfgCmd from"));
  EXPECT_TRUE(log_has("refusing ConfigStatsCmd from"));
  EXPECT_TRUE(log_has("refusing DeregisterHostCmd from"));
  EXPECT_TRUE(log_has("only a daemon of a cluster machine may use the configuration service."));
  // The master still serves a cluster daemon.
  ScheddClient root_client(port, host.c_str());
  ASSERT_TRUE(root_client.ok());
  std::vector<int> got;
  bool ended = false;
  ASSERT_TRUE(askCodeAlone(root_client, RawCfgCmd, got, 1, ended));
  EXPECT_EQ(got, std::vector<int>{-1});
}

TEST_F(ConfigServiceTest, DatabaseConfigurationServesOnItsPortAndReconfiguresOnAChangedMasterFile) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  // The master file names the database; the keywords still come from the
  // cluster file.
  std::ofstream(dir.file("Corva.cfg"), std::ios::app) << "CorvaDB = " << OdbcTestEnv::kSqliteDsn << "\n";
  int service_port = free_port();
  startMaster("CONFIG_SERVICE_PORT = " + std::to_string(service_port) + "\n");
  if (HasFatalFailure()) return;
  ScheddClient c(service_port, host_name().c_str());
  ASSERT_TRUE(c.ok()) << "nothing listens on the configuration-service port";
  // The raw configuration: ack 0, the eight buffers, end of record. The
  // cluster list starts with the local cluster, the default; nothing names
  // the data source.
  {
    ASSERT_TRUE(c.command(RawCfgCmd) && c.stream().endofrecord(1));
    CvStream& s = c.stream();
    ASSERT_TRUE(mastersProof(s)) << "the answer does not prove it comes from the master";
    s.decode();
    int ack = 99, count = -1;
    ASSERT_TRUE(s.route(ack) && s.route(count));
    EXPECT_EQ(ack, 0);
    ASSERT_EQ(count, 8);
    std::vector<std::string> buffers;
    for (int i = 0; i < count; ++i) {
      datum d;
      ASSERT_TRUE(s.route(d)) << i;
      buffers.emplace_back(d.dptr ? d.dptr : "", d.dsize);
      free(d.dptr);
    }
    int extra = 0;
    EXPECT_FALSE(s.route(extra)) << "the record goes on after the buffers";
    ASSERT_TRUE(s.skiprecord());
    for (const std::string& b : buffers)
      EXPECT_EQ(b.find(OdbcTestEnv::kSqliteDsn), std::string::npos) << "a buffer names the data source";
    CvStream clusters(new BufferFileDesc(buffers[5]));
    clusters.decode();
    clusters.routeFlag(0xDA00004Fu);
    Element* name = nullptr;
    ASSERT_TRUE(Element::route_decode(clusters, name) && name);
    string text;
    EXPECT_STREQ(name->to_string(text).c_str(), "default");
    release_element(name);
  }

  // 13: 0 and the statistics of the master file as it is.
  auto stats = [&](int& ack) -> std::unique_ptr<CvConfigStats, void (*)(CvConfigStats*)> {
    std::unique_ptr<CvConfigStats, void (*)(CvConfigStats*)> none(nullptr, [](CvConfigStats*) {});
    ack = -99;
    if (!c.command(ConfigStatsCmd) || !c.stream().endofrecord(1)) return none;
    CvStream& s = c.stream();
    s.decode();
    if (!s.route(ack) || ack != 0) return none;
    auto* st = new CvConfigStats;
    st->get_ref("test");
    Element* e = st;
    if (!Element::route_decode(s, e) || e != st || !s.skiprecord()) {
      st->rel_ref("test");
      return none;
    }
    return {st, [](CvConfigStats* p) { p->rel_ref("test"); }};
  };
  auto size_of = [](const std::string& f) {
    struct stat st;
    return stat(f.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  };
  int ack = -99;
  auto before = stats(ack);
  ASSERT_TRUE(before) << "ack " << ack;
  EXPECT_EQ(before->master.path, dir.file("Corva.cfg").c_str());
  EXPECT_EQ(before->master.size, size_of(dir.file("Corva.cfg")));
  const std::string entering = "Entering Master::init_params";
  int passes = count_of(read_file(log()), entering);

  // A changed master file: the master reads its configuration again before
  // it answers, and the answer carries the file as it is now.
  std::ofstream(dir.file("Corva.cfg"), std::ios::app) << "# changed by the test\n";
  auto after = stats(ack);
  ASSERT_TRUE(after) << "ack " << ack;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(log()), entering) == passes + 1; }, 30000));
  EXPECT_EQ(after->master.size, size_of(dir.file("Corva.cfg")));
  EXPECT_NE(after->master.size, before->master.size);
  // The file unchanged since: no further reconfiguration.
  auto again = stats(ack);
  ASSERT_TRUE(again) << "ack " << ack;
  EXPECT_TRUE(again->equals(*after));
  EXPECT_EQ(count_of(read_file(log()), entering), passes + 1);
}

}  // namespace
