// The spawner's real requests, through the configuration and the framework's
// queue, to a stand-in execution daemon on a loopback port that the
// configuration names as the startd port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "LibrarySpawner.h"
#include "api/query/testing/FakeStarterPeer.h"
#include "config/CvConfig.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "util/testing/TempDir.h"

namespace {

class LibrarySpawnerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CvConfig::initialize();
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    CvConfig::global_config_count = 0;
    unsetenv(CvMasterConfig::kPathVariable);
  }
  void configure(int startd_port) {
    ASSERT_FALSE(dir_.path().empty());
    std::string cluster = write("cluster.cfg", "STARTD_STREAM_PORT = " + std::to_string(startd_port) + "\n");
    std::string master = write("Corva.cfg", "CorvaConfig = " + cluster + "\n");
    setenv(CvMasterConfig::kPathVariable, master.c_str(), 1);
  }
  std::string write(const char* name, const std::string& text) {
    std::string path = dir_.file(name);
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
  }
  TempDir dir_;
};

TEST_F(LibrarySpawnerTest, TheSshdRequestAnswersTheStartersPort) {
  for (int answer : {40001, -8}) {
    SCOPED_TRACE(answer);
    PeerPlay play;
    play.first = answer;
    play.answer_only = true;
    FakeStarterPeer peer(play);
    ASSERT_TRUE(peer.ok());
    configure(peer.port());
    LibrarySpawner s;
    EXPECT_EQ(s.sshd("127.0.0.1", "node1.7.0"), answer);
    const PeerSaw& saw = peer.saw();
    EXPECT_EQ(saw.command, SpawnSSHDCmd);
    EXPECT_EQ(saw.step_id, "node1.7.0");
    TearDown();
  }
}

TEST_F(LibrarySpawnerTest, TheSshdRequestIsCheckedBeforeItIsSent) {
  configure(1);
  EXPECT_EQ(spawn_sshd("127.0.0.1", nullptr), -1);
  EXPECT_EQ(spawn_sshd("127.0.0.1", ""), -1);
  EXPECT_EQ(spawn_sshd(nullptr, "node1.7.0"), -3);
  setenv(CvMasterConfig::kPathVariable, dir_.file("missing.cfg").c_str(), 1);
  CvConfig::initialize();
  EXPECT_EQ(spawn_sshd("127.0.0.1", "node1.7.0"), -5);
}

TEST_F(LibrarySpawnerTest, ATaskStartsOnTheConfiguredPortAndItsOutputFollows) {
  FakeStarterPeer peer({false, 0, 0, "rank output\n"});
  ASSERT_TRUE(peer.ok());
  configure(peer.port());
  LibrarySpawner s;
  int fd = s.task("127.0.0.1", "node1.7.0", "hostname ", 1);
  ASSERT_GT(fd, 2);
  std::string got = read_to_end(fd);
  close(fd);
  const PeerSaw& saw = peer.saw();
  EXPECT_EQ(got, "rank output\n");
  EXPECT_EQ(saw.command, SpawnMpichParallelTaskCmd);
  EXPECT_EQ(saw.task, "hostname ");
  EXPECT_EQ(saw.io_flag, 1);
}

}  // namespace
