// The step's tracker program: started as the job's owner when a batch step
// starts running or ends, with its five arguments, and what it writes on
// its standard error logged after "Output from monitor program:". The
// program runs on a thread of its own; each case waits until that thread
// has given its step reference back. Needs root (the owner is nobody).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "job/Credential.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestPeer.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

class TrackerTest : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the tracker runs as the job's owner: needs root";
    struct passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no account nobody";
    nobody_uid = static_cast<int>(pw->pw_uid);
    static ProcessMgr* m = new ProcessMgr;
    if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = m;
    // The owner must be able to reach and run the programs.
    chmod(dir.path().c_str(), 0755);
    // Prints its argument count (argv[0] not counted), then argv[0] to
    // argv[4] and the uid it runs as.
    write_file(dir.file("tracker"), "#!/bin/sh\necho \"$#|$0|$1|$2|$3|$4|$(id -u)\" >&2\n");
    write_file(dir.file("quiet"), "#!/bin/sh\nexit 0\n");
    chmod(dir.file("tracker").c_str(), 0755);
    chmod(dir.file("quiet").c_str(), 0755);
    makeJob("host.6", "host.6.0");
    auto* c = new Credential;
    c->userName(string("nobody"));
    job->credential(c);
    ASSERT_NO_FATAL_FAILURE(fileJob());
  }
  // Runs the tracker for state and answers the log once its thread ended.
  std::string track(int state) {
    CaptureLog log(D_ALWAYS | D_TRANSACTION);
    int refs = ss->display_ref();
    ss->Lock("test");
    d.jobControl().invokeTracker(ss, state);
    ss->UnLock("test");
    EXPECT_TRUE(eventually([&] { return ss->display_ref() == refs; }, 30000)) << "the tracker's thread ends";
    return log.text();
  }
  TempDir dir{"cvrtracker"};
  int nobody_uid = -1;
};

TEST_F(TrackerTest, TheTrackerGetsFiveArgumentsAndItsErrorOutputIsLogged) {
  struct Case {
    const char* args;
    int state;
    int code;
    const char* want;
  };
  for (const Case& c : {Case{"", Step::STATE_RUNNING, 0, "|ARG NOT SET|RUNNING|0|"},
                        Case{"a b", Step::STATE_COMPLETED, 256, "|a b|COMPLETED|256|"}}) {
    step->_tracker = string(dir.file("tracker").c_str());
    step->_tracker_args = string(c.args);
    step->completionCode(c.code);
    std::string log = track(c.state);
    // Five arguments: the program itself and four more.
    std::string line =
        "\t4|" + dir.file("tracker") + "|host.6.0" + c.want + std::to_string(nobody_uid) + "\n";
    size_t head = log.find("Output from monitor program:\n");
    ASSERT_NE(head, std::string::npos) << log;
    EXPECT_NE(log.find(line, head), std::string::npos) << log;
    EXPECT_NE(log.find("invokeTracker: invoked program " + dir.file("tracker") + " for host.6.0 with state "),
              std::string::npos)
        << log;
  }
}

TEST_F(TrackerTest, QuietMissingAndAbsentTrackers) {
  step->_tracker = string(dir.file("quiet").c_str());
  std::string log = track(Step::STATE_RUNNING);
  EXPECT_NE(log.find("invokeTracker: invoked program"), std::string::npos) << log;
  EXPECT_EQ(log.find("Output from monitor program"), std::string::npos) << log;

  step->_tracker = string(dir.file("missing").c_str());
  log = track(Step::STATE_REMOVED);
  EXPECT_NE(log.find("Output from monitor program:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tError: exec of monitor process failed. errno = 2 (No such file or directory)\n"),
            std::string::npos)
      << log;

  step->_tracker = string("");
  int refs = ss->display_ref();
  ss->Lock("test");
  d.jobControl().invokeTracker(ss, Step::STATE_RUNNING);
  ss->UnLock("test");
  EXPECT_EQ(ss->display_ref(), refs) << "no tracker, no thread";
}

}  // namespace
