/*
 * Exercises the process object a command runs in: its defaults, the user it records, the
 * configuration it allocates, what its destructor gives up, and how config() ends when the
 * configuration can or cannot be read. The plain tests build an ApiProcess directly. The
 * configuration tests write files into a temporary directory, point the master-file environment
 * variable at a path there and then call config(). That call fills process-wide state, so the
 * fixture resets it after each test.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/common/ApiProcess.h"
#include "api/common/CvConfigApi.h"
#include "api/common/ReturnData.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "net/InetListenInfo.h"
#include "net/Machine.h"
#include "util/UserName.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {

TEST(ApiProcessTest, KeepsTheCommandDefaults) {
  ApiProcess p;
  EXPECT_STREQ("CvNetProcess", p.myName());
  EXPECT_EQ(65536, p.get_max_log_size());
  EXPECT_EQ(0, p.get_max_logbuffer_size());
  EXPECT_EQ(0, p.get_trunc_on_open());
  EXPECT_EQ(0, p.config_complete);
  EXPECT_EQ(-1, p.listenSocket);
  p.handleSigterm();  // a command is not ended by its own hooks
  p.handleSigint();
  EXPECT_FALSE(p.shutdownRequested());
}

TEST(ApiProcessTest, KnowsTheInvokingUser) {
  ApiProcess p;
  // No command-line words are passed, so the user can only come from the effective uid.
  p.initialize(0, nullptr);
  EXPECT_EQ(geteuid(), p.processEuid);
  EXPECT_STREQ(user_name_of(geteuid()).c_str(), p.getProcessUidName().c_str());
}

TEST(ApiProcessTest, AllocatesACommandConfiguration) {
  ApiProcess p;
  CvConfig* c = p.allocateConfig();
  ASSERT_NE(nullptr, c);
  EXPECT_NE(nullptr, dynamic_cast<CvConfigApi*>(c));
  EXPECT_STREQ("CvConfigApi", c->type_name());
  delete c;
}

TEST(ApiProcessTest, DestructionReleasesWhatItOwns) {
  // A socket pair makes the closing visible: one end goes to the process, the other stays here to
  // be read.
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  {
    ApiProcess p;
    // Nothing in the test deletes these objects or closes fds[0]; that is left to the destructor
    // at the end of the block.
    p.listen = new InetListenInfo(0);
    p.sync = new ApiTimerSyncEvent;
    p.listenSocket = fds[0];
    p.returnDataList.insert(new ReturnData(CMD_FROM_COMMAND));
    p.returnDataList.insert(new ReturnData(CMD_FROM_COMMAND));
  }
  // The owned descriptor is closed: the peer sees the end.
  char b;
  // End of stream needs the other end closed. If the destructor left it open, this read would
  // block, so the failure would be a hang and not a mismatch.
  EXPECT_EQ(0, read(fds[1], &b, 1));
  close(fds[1]);
}

// Reading the configuration fills the framework's process-wide stanzas; the
// fixture puts them back as other suites expect them.
class ApiProcessConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void TearDown() override {
    CvConfig::initialize();
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    CvConfig::global_config_count = 0;
    CvConfig::register_stanza_kind(CV_UserType, nullptr, "CvUser");
    CvConfig::register_stanza_kind(CV_GroupType, nullptr, "CvGroup");
    CvConfig::register_stanza_kind(CV_RegionType, nullptr, "CvRegion");
    // The environment outlives the test, so a variable left set would hand this test's path to the
    // next one.
    unsetenv(CvMasterConfig::kPathVariable);
  }
  std::string write(const char* name, const std::string& text) {
    std::string path = dir_.path() + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
  }
  TempDir dir_;
};

TEST_F(ApiProcessConfigTest, ReadsTheConfigurationTheMasterFileNames) {
  // The cluster file comes first because the text of the master file contains its path.
  std::string cluster = write("cluster.cfg", "SCHEDD_INTERVAL = 45\n");
  std::string master = write("Corva.cfg", "CorvaConfig = " + cluster + "\n");
  setenv(CvMasterConfig::kPathVariable, master.c_str(), 1);
  ApiProcess p;
  p.config();
  EXPECT_EQ(1, p.config_complete);
  EXPECT_EQ(master, p.corva_cfg.c_str());
  EXPECT_NE(nullptr, CvConfig::this_cluster);
}

TEST_F(ApiProcessConfigTest, AnUnreadableConfigurationIsReported) {
  // The path names a file that was never written. config() is expected to return with
  // config_complete still 0 and a logged message, not to end the process.
  setenv(CvMasterConfig::kPathVariable, (dir_.path() + "/missing.cfg").c_str(), 1);
  CaptureLog log(D_ALWAYS);
  ApiProcess p;
  p.config();
  EXPECT_EQ(0, p.config_complete);
  EXPECT_NE(std::string::npos, log.text().find("the configuration cannot be read")) << log.text();
}

}  // namespace
