// The execution daemon's machine record as the resource manager sees it: a
// running daemon sends StartdInfoTransaction 20 on every update pass, the
// whole record first and then only its state and changed fields. The
// resource manager is a peer in this process that keeps the size of each
// record; the daemon expects no answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "lib/fwork/tests/MungeFixture.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"

namespace {

// Plays the resource manager: keeps the size of each machine record
// (the opaque datum of StartdInfoTransaction 20) it is sent.
class RecordPeer : public TestPeer<RecordPeer> {
 public:
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(StartdInfoTransaction, "StartdInfo", CommandDriver<InfoIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  std::vector<int> sizes() { return got_.items(); }
  bool waitFor(size_t n, int ms) {
    return got_.waitFor([n](const std::vector<int>& got) { return got.size() >= n; }, ms);
  }

 private:
  class InfoIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      char* buf = nullptr;
      int len = 0;
      status = stream->route_bytes(buf, len) && stream->skiprecord();
      delete[] buf;
      if (!status) return;
      if (RecordPeer* p = self()) p->got_.add(len);
    }
  };
  Recorder<int> got_;
};

class StartdReport : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ASSERT_FALSE(dir.path().empty());
    rm_port = rm.start();
    ASSERT_GT(rm_port, 0);
    mkdir(dir.file("execute").c_str(), 0755);
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_file(dir.file("starter.sh"), "#!/bin/sh\nexit 0\n");
    chmod(dir.file("starter.sh").c_str(), 0755);
    write_file(dir.file("cluster.cfg"),
               "STARTD_STREAM_PORT = " + std::to_string(free_port()) + "\n" +
                   "STARTD_DGRAM_PORT = " + std::to_string(free_port()) + "\n" +
                   "RESOURCE_MANAGER_LIST = 127.0.0.1\n" +
                   "RESOURCE_MANAGER_STREAM_PORT = " + std::to_string(rm_port) + "\n" +
                   "POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n" + "EXECUTE = " + dir.file("execute") +
                   "\n" + "STARTD_LOG = " + log() + "\n" + "STARTD_DEBUG = D_FULLDEBUG D_TRANSACTION\n" +
                   "STARTER = " + dir.file("starter.sh") + "\n" + "RELEASEDIR = " + dir.path() + "\n");
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
  }
  std::string log() const { return dir.file("startd.log"); }
  void start() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      FILE* err = freopen(dir.file("startd.err").c_str(), "w", stderr);
      (void)err;
      FILE* out = freopen(dir.file("startd.out").c_str(), "w", stdout);
      (void)out;
      std::string cdir = dir.path();
      char* argv[] = {const_cast<char*>("Corva_startd"), const_cast<char*>("-f"), const_cast<char*>("-c"),
                      const_cast<char*>(cdir.c_str()), nullptr};
      execv(CVR_STARTD_BIN, argv);
      _exit(127);
    }
  }

  MungeDaemon munge;
  TempDir dir{"startdrep"};
  RecordPeer rm;
  int rm_port = 0;
  pid_t pid = -1;
};

TEST_F(StartdReport, MachineRecordGoesToTheResourceManagerWholeThenChanges) {
  start();
  ASSERT_TRUE(rm.waitFor(2, 15000)) << rm.sizes().size() << " records\n" << read_file(log());
  std::vector<int> sizes = rm.sizes();
  for (size_t i = 1; i < sizes.size(); ++i)
    EXPECT_GT(sizes[0], sizes[i]) << "record " << i << " should carry only the state and changed fields";
  EXPECT_GT(sizes[1], 0);
}

}  // namespace
