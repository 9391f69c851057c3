// A step that can be neither rebuilt from its status file nor reached
// through its starter is ended as vacated: whatever state it was left in,
// its status and its status file say VACATED with the fixed message, so
// that the report sent on and a later rebuild agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Startd.h"
#include "StartdStep.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/TempDir.h"

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.8.0";
const char* kMessage = "Startd could not read Job Status File or reach the Starter.";

TEST(StartdFailedRecoveryTest, TheStepEndsVacatedWithTheFixedMessageWhateverItsState) {
  const Status::state_code states[] = {
      Status::STATE_PENDING,   Status::STATE_READY,     Status::STATE_RUNNING,  Status::STATE_SUSPENDED,
      Status::STATE_PREEMPTED, Status::STATE_COMPLETED, Status::STATE_REJECTED, Status::STATE_VACATED,
  };
  TempDir dir("failedrecovery");
  ASSERT_FALSE(dir.path().empty());
  for (Status::state_code was : states) {
    SCOPED_TRACE(Status::stateName(was));
    Startd d(1);
    TableStep step(d, was, kStepId);
    std::string path = dir.path() + "/job_status." + kStepId;
    unlink(path.c_str());
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    delete step->status_file;
    step->status_file = new StatusFile(StatusFile::by_path, string(path.c_str()));
    step->_status->statusFile(step->status_file);
    ASSERT_EQ(step->status_file->save(StatusFile::STATE, static_cast<int>(was)), StatusFile::STATUS_FILE_OK);

    step->failedRecovery();

    EXPECT_EQ(step->_status->state(), Status::STATE_VACATED);
    bool told = false;
    for (int i = 0; i < step->_status->messages().size(); ++i)
      told = told || std::string(step->_status->messages()[i].c_str()) == kMessage;
    EXPECT_TRUE(told) << "the status carries no message for the scheduling daemon";
    // Another object reads what is on disk, not what the step cached.
    StatusFile again(StatusFile::by_path, string(path.c_str()));
    int state = -1;
    ASSERT_EQ(again.restore(StatusFile::STATE, state), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(state, Status::STATE_VACATED);
    string message;
    ASSERT_EQ(again.restore(StatusFile::MESSAGE, message), StatusFile::STATUS_FILE_OK);
    EXPECT_STREQ(message.c_str(), kMessage);
  }
}

}  // namespace
