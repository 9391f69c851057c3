// The heartbeat of interactive jobs at a running scheduling daemon: a minute
// after arrival the daemon tries each job's listener on its submit host up
// to three times, 1 and 2 seconds apart. A job whose listener never
// answers is removed; one whose listener answers on the third try stays.
// Both jobs beat in the same minute, so the test takes a little over one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "net/testing/HeldPort.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace schedd_test {
namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Heartbeat : public StartOrder {
 protected:
  // Submits an interactive job of nobody's whose listener is 127.0.0.1:port;
  // answers its id.
  std::string submit_interactive(int port) {
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    int number = -1;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = interactive_job(host, number, "nobody", account_uid("nobody"), "127.0.0.1", port);
    held.push_back(j);
    EXPECT_EQ(c.submitInteractive(j), 1);
    return j->id().c_str();
  }
};

TEST_F(Heartbeat, ADeadListenerLosesItsJobAndAnAnswerOnTheThirdTryKeepsIt) {
  HeldPort dead, late;
  ASSERT_GT(dead.port, 0);
  ASSERT_GT(late.port, 0);
  std::string gone = submit_interactive(dead.port);
  std::string kept = submit_interactive(late.port);
  ASSERT_EQ(state_of(gone + ".0"), Step::STATE_IDLE);
  ASSERT_EQ(state_of(kept + ".0"), Step::STATE_IDLE);

  // Both listeners have failed twice; the late one answers the third try,
  // two seconds after its second failure.
  ASSERT_TRUE(
      eventually([&] { return count_of(read_file(log()), "Delaying 2 seconds and retrying") >= 2; }, 120000))
      << "the first beat";
  ASSERT_TRUE(late.listen());

  std::string removed = "HEARTBEAT: API Process not responding. Job " + gone + " submission time ";
  ASSERT_TRUE(log_has(removed, 30000));
  EXPECT_TRUE(eventually([&] { return state_of(gone + ".0") == -1; }, 30000)) << "the job ends";
  // The kept job's third try comes at about the time of the other's: give
  // its removal, were it to come, the time to show.
  std::string kept_removed = "HEARTBEAT: API Process not responding. Job " + kept + " ";
  EXPECT_FALSE(eventually([&] { return read_file(log()).find(kept_removed) != std::string::npos; }, 10000));
  EXPECT_EQ(state_of(kept + ".0"), Step::STATE_IDLE) << "the job whose listener answered stays";
}

}  // namespace
}  // namespace schedd_test
