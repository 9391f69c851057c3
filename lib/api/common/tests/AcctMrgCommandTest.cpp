// The accounting merge against stand-in scheduling daemons: what each answer
// of the daemon becomes, that the global file gains exactly the records a
// host sent and that a host is told to empty its file only when they are
// in it, and the administrator check and file names of the configuration.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "api/common/AcctMrgCommand.h"
#include "api/common/testing/HistoryServerStub.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "net/Machine.h"
#include "net/testing/HeldPort.h"
#include "util/UserName.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

class AcctMrgCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    mkdir(out().c_str(), 0700);
    configure("CORVA_ADMIN = " + std::string(user_name_of(geteuid()).c_str()) + "\nGLOBAL_HISTORY = " + out() +
              "\n");
  }
  void TearDown() override {
    CvConfig::initialize();
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    CvConfig::global_config_count = 0;
    CvConfig::register_stanza_kind(CV_UserType, nullptr, "CvUser");
    CvConfig::register_stanza_kind(CV_GroupType, nullptr, "CvGroup");
    CvConfig::register_stanza_kind(CV_RegionType, nullptr, "CvRegion");
    unsetenv(CvMasterConfig::kPathVariable);
  }
  void configure(const std::string& cluster) {
    write_file(dir.file("cluster.cfg"), cluster);
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    setenv(CvMasterConfig::kPathVariable, dir.file("Corva.cfg").c_str(), 1);
  }
  std::string out() const { return dir.file("global"); }
  // A merge command aimed at the stub's port, asking once.
  std::unique_ptr<AcctMrgCommand> merge(bool reservation = false, int tries = 1) {
    auto m = std::make_unique<AcctMrgCommand>(string("cvracctmrg"), reservation);
    m->setPort(stub.port());
    m->retry_max = tries;
    m->setRetryDelay(10, 10);
    m->buildFileName();
    return m;
  }

  TempDir dir{"acctmrg"};
  HistoryServerStub stub;
};

TEST_F(AcctMrgCommandTest, EachAnswerOfTheDaemonHasItsCodeAndOnlyAShippedFileIsAcknowledged) {
  struct Case {
    const char* what;
    int answer;
    bool broken;
    int code;
  } cases[] = {
      {"shipped", 1, false, 1},
      {"empty file", -1, false, -3},
      {"no history file", -2, false, -4},
      {"refused", -3, false, -6},
      {"broken off", 1, true, -5},
  };
  const std::string kept = "earlier records\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("history"), "host records");
    HistoryServerStub s;
    s.answer = c.answer;
    s.break_transfer = c.broken;
    s.file = dir.file("history");
    ASSERT_TRUE(s.start("127.0.0.1", 0));
    auto m = std::make_unique<AcctMrgCommand>(string("cvracctmrg"), false);
    m->setPort(s.port());
    // An answered request is never asked again, whatever followed.
    m->retry_max = 3;
    m->setRetryDelay(10, 10);
    m->historyFile = string(dir.file("global/merged").c_str());
    write_file(dir.file("global/merged"), kept);
    EXPECT_EQ(m->sendTransaction(CV_SCHEDD, string("127.0.0.1")), c.code);
    EXPECT_EQ(m->transactionReturnCode, c.code);
    s.stop();
    EXPECT_EQ(s.requests.load(), 1);
    if (c.code == 1) {
      EXPECT_EQ(m->bytesXfer, 12u);
      EXPECT_EQ(read_file(dir.file("global/merged")), kept + "host records");
      EXPECT_EQ(s.last_ack.load(), 1);
      EXPECT_EQ(read_file(dir.file("history")), "") << "the host empties its file once told";
    } else {
      EXPECT_EQ(m->bytesXfer, 0u);
      EXPECT_EQ(read_file(dir.file("global/merged")), kept);
      EXPECT_NE(s.last_ack.load(), 1);
      EXPECT_EQ(read_file(dir.file("history")), "host records");
    }
  }
}

TEST_F(AcctMrgCommandTest, RecordsOfSeveralHostsFollowEachOtherInTheGlobalFile) {
  // Two stand-ins on two loopback addresses and one port, as hosts are.
  HistoryServerStub second;
  write_file(dir.file("h1"), "first host\n");
  write_file(dir.file("h2"), "second host\n");
  stub.file = dir.file("h1");
  ASSERT_TRUE(stub.start("127.0.0.2", 0));
  second.file = dir.file("h2");
  ASSERT_TRUE(second.start("127.0.0.3", stub.port()));
  auto m = merge(true);
  EXPECT_NE(std::string(m->historyFile.c_str()).find(out() + "/reservation_globalhist."), std::string::npos);
  EXPECT_EQ(m->sendTransaction(CV_SCHEDD, string("127.0.0.2")), 1);
  EXPECT_EQ(m->bytesXfer, 11u);
  EXPECT_EQ(m->sendTransaction(CV_SCHEDD, string("127.0.0.3")), 1);
  EXPECT_EQ(m->bytesXfer, 12u);
  stub.stop();
  second.stop();
  EXPECT_EQ(read_file(m->historyFile.c_str()), "first host\nsecond host\n");
  EXPECT_EQ(stub.reservations.load(), 1) << "-R asks for the reservation history";
  struct stat st;
  ASSERT_EQ(stat(m->historyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(AcctMrgCommandTest, TwoMergesIntoOneFileNeverCutOffWhatTheOtherHadAcknowledged) {
  // Two runs in the same minute write the same global file. The first makes
  // it and is broken off in the middle of its transfer while the second
  // merges a host: the second host's records, acknowledged, stay in the file
  // whatever the first cuts back or removes.
  write_file(dir.file("h1"), "first host\n");
  write_file(dir.file("h2"), "second host\n");
  HistoryServerStub broken, good;
  broken.file = dir.file("h1");
  broken.break_transfer = true;
  broken.hold_transfer = true;
  good.file = dir.file("h2");
  ASSERT_TRUE(broken.start("127.0.0.1", 0));
  ASSERT_TRUE(good.start("127.0.0.1", 0));
  auto first = merge();
  first->setPort(broken.port());
  auto second = merge();
  second->setPort(good.port());
  second->historyFile = first->historyFile;
  const std::string path = first->historyFile.c_str();
  ASSERT_NE(access(path.c_str(), F_OK), 0);

  int first_code = 0, second_code = 0;
  std::thread first_run([&] { first_code = first->sendTransaction(CV_SCHEDD, string("127.0.0.1")); });
  bool held = eventually([&] { return broken.holding.load() == 1 && access(path.c_str(), F_OK) == 0; }, 30000);
  std::thread second_run;
  if (held) {
    second_run = std::thread([&] { second_code = second->sendTransaction(CV_SCHEDD, string("127.0.0.1")); });
    // Given the time to finish while the first is held, if it can: it may
    // not, since it waits for the file.
    eventually([&] { return good.acks.load() > 0; }, 3000);
  }
  broken.release();
  first_run.join();
  if (second_run.joinable()) second_run.join();
  ASSERT_TRUE(held) << "the first transfer was never held";
  broken.stop();
  good.stop();
  EXPECT_EQ(first_code, -5);
  EXPECT_EQ(second_code, 1);
  EXPECT_EQ(read_file(path), "second host\n");
  EXPECT_EQ(good.last_ack.load(), 1);
  EXPECT_EQ(read_file(dir.file("h2")), "");
  EXPECT_EQ(broken.acks.load(), 0);
  EXPECT_EQ(read_file(dir.file("h1")), "first host\n");

  // Alone, a run that made the file and failed removes it again.
  HistoryServerStub alone;
  alone.file = dir.file("h1");
  alone.break_transfer = true;
  ASSERT_TRUE(alone.start("127.0.0.1", 0));
  auto third = merge();
  third->setPort(alone.port());
  third->historyFile = string((path + ".alone").c_str());
  EXPECT_EQ(third->sendTransaction(CV_SCHEDD, string("127.0.0.1")), -5);
  alone.stop();
  EXPECT_NE(access((path + ".alone").c_str(), F_OK), 0) << "no global file without records";
}

TEST_F(AcctMrgCommandTest, AFullFileSystemKeepsTheGlobalFileAndTheHostsFile) {
  // A file size limit stands for the full disk: writes past it fail with
  // EFBIG (SIGXFSZ ignored).
  std::string big(64 * 1024, 'r');
  write_file(dir.file("history"), big);
  stub.file = dir.file("history");
  ASSERT_TRUE(stub.start("127.0.0.1", 0));
  auto m = merge();
  write_file(m->historyFile.c_str(), "kept\n");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int code = m->sendTransaction(CV_SCHEDD, string("127.0.0.1"));
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(code, -2);
  stub.stop();
  EXPECT_EQ(read_file(m->historyFile.c_str()), "kept\n");
  EXPECT_EQ(stub.last_ack.load(), 0);
  EXPECT_EQ(read_file(dir.file("history")), big);
}

TEST_F(AcctMrgCommandTest, AHostIsAskedRetryMaxTimesWhileItGivesNoAnswer) {
  // A port held and not listening: every connection is refused.
  HeldPort refused;
  ASSERT_GT(refused.port, 0);
  auto m = merge(false, 2);
  m->setPort(refused.port);
  EXPECT_EQ(m->sendTransaction(CV_SCHEDD, string("127.0.0.1")), 0);
  EXPECT_EQ(access(m->historyFile.c_str(), F_OK), -1) << "no global file without records";

  // A daemon that closes every connection at once is tried retry_max times.
  stub.drop_connections = true;
  ASSERT_TRUE(stub.start("127.0.0.1", 0));
  m = merge(false, 3);
  EXPECT_EQ(m->sendTransaction(CV_SCHEDD, string("127.0.0.1")), 0);
  stub.stop();
  EXPECT_EQ(stub.connections.load(), 3);
  EXPECT_EQ(access(m->historyFile.c_str(), F_OK), -1);
}

TEST_F(AcctMrgCommandTest, TheConfigurationGivesTheDirectoryAndTheAdministrators) {
  {
    auto m = merge();
    EXPECT_EQ(std::string(m->directory.c_str()), out());
    EXPECT_EQ(m->verifyConfig(), 0);
    m->buildFileName(1767225600);  // 2026-01-01 00:00 UTC
    std::string name = m->historyFile.c_str();
    EXPECT_EQ(name.rfind(out() + "/globalhist.", 0), 0u);
    EXPECT_EQ(name.size(), out().size() + 1 + 11 + 12);
  }
  struct Case {
    const char* what;
    std::string cluster;
    int verified;
  } cases[] = {
      {"no administrators", "SCHEDD_INTERVAL = 30\n", -2},
      {"another administrator", "CORVA_ADMIN = nobody-else\n", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    configure(c.cluster);
    auto m = merge();
    EXPECT_EQ(m->verifyConfig(), c.verified);
    EXPECT_TRUE(m->directory.empty());
  }
  TearDown();
  setenv(CvMasterConfig::kPathVariable, dir.file("missing.cfg").c_str(), 1);
  EXPECT_EQ(merge()->verifyConfig(), -1);
}

}  // namespace
