// The execution daemon's machine record as the resource manager sees it: a
// running daemon sends StartdInfoTransaction 20 on every update pass, the
// whole record first and then only its state and changed fields. The
// resource manager is a peer in this process that keeps the size of each
// record; the daemon expects no answer.
#include <string>
#include <vector>

#include "tests/system/startd/StartdFixture.h"

namespace {
using startd_test::RecordPeer;

// The daemon as the other system tests run it, reporting to the resource
// manager peer on an update pass every second.
class StartdReport : public startd_test::StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    if (HasFatalFailure()) return;
    rm_port = rm.start();
    ASSERT_GT(rm_port, 0);
    configure("RESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " + std::to_string(rm_port) +
              "\nPOLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n");
  }

  RecordPeer rm;
  int rm_port = 0;
};

TEST_F(StartdReport, MachineRecordGoesToTheResourceManagerWholeThenChanges) {
  start();
  ASSERT_TRUE(rm.waitForRecords(2, 60000)) << rm.sizes().size() << " records\n" << read_file(log());
  std::vector<int> sizes = rm.sizes();
  for (size_t i = 1; i < sizes.size(); ++i)
    EXPECT_GT(sizes[0], sizes[i]) << "record " << i << " should carry only the state and changed fields";
  EXPECT_GT(sizes[1], 0);
}

// With POLLS_PER_UPDATE 3 the record leaves at the first pass, then at
// every third: passes 1, 4, 7, ... (each pass ends with "Exiting
// evaluate_situation", and a reporting pass builds its record right after).
TEST_F(StartdReport, MachineRecordLeavesAtTheFirstPassThenEveryPollsPerUpdatePasses) {
  configure("RESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " + std::to_string(rm_port) +
            "\nPOLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 3\n");
  start();
  ASSERT_TRUE(rm.waitForRecords(3, 60000)) << rm.sizes().size() << " records\n" << read_file(log());
  // The passes in the log, each marked with whether it built a record.
  std::string text = read_file(log());
  const std::string pass = "Exiting evaluate_situation", record = "SEND_CONTEXT: Preparing machine context buffer";
  std::vector<bool> reported;
  for (size_t at = text.find(pass); at != std::string::npos;) {
    size_t next = text.find(pass, at + 1);
    size_t built = text.find(record, at);
    reported.push_back(built != std::string::npos && (next == std::string::npos || built < next));
    at = next;
  }
  ASSERT_GE(reported.size(), 7u) << text;
  for (size_t i = 0; i + 1 < reported.size(); ++i)
    EXPECT_EQ(reported[i], i % 3 == 0) << "pass " << i + 1 << "\n" << text;
}

}  // namespace
