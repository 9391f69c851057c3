// The scheduling daemon stopped with jobs queued: it ends within a few
// seconds of SIGTERM whether its central manager answers, takes connections
// and never answers, or does not listen at all; the daemon started again
// holds every job it had queued.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"

namespace {

// Runs one test body three times, once for each kind of central manager, and the parameter decides
// nothing but the port that goes into the configuration. The fixture queues jobs over a client
// connection, the test times the stop, and a second start on the same spool must list the same job
// numbers.
enum class Manager { kAnswering, kSilent, kNotListening };

class ScheddShutdown : public ScheddProgram, public ::testing::WithParamInterface<Manager> {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ScheddProgram::SetUp();
    writeJobFiles();
  }
  void TearDown() override {
    // The silent socket is closed only after the base teardown. A failed SetUp also ends here,
    // with silent_ still -1.
    ScheddProgram::TearDown();
    if (silent_ >= 0) close(silent_);
  }
  // A port whose connections the kernel completes and nobody ever reads.
  int silent_port() {
    // Nothing calls accept: the kernel completes connections up to the backlog, so a connect
    // succeeds and a reply never comes. Binding to port 0 lets the kernel choose, and getsockname
    // reads the choice back.
    silent_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(silent_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(silent_, 64) != 0 ||
        getsockname(silent_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return -1;
    return ntohs(a.sin_port);
  }
  void configure_and_start() {
    int port = 0;
    if (GetParam() == Manager::kSilent) port = silent_port();
    if (GetParam() == Manager::kNotListening) port = free_port();
    // A failed silent_port gives -1 and stops here; kAnswering passes with 0.
    ASSERT_GE(port, 0);
    // An interval of 60 seconds is far longer than the 5 seconds allowed for the stop.
    configure(60, dir.file("spool"), port);
    start();
    ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
    // The resource manager is awaited because the central manager hears nothing in two of the
    // three cases.
    ASSERT_TRUE(rm.waitFor([](const std::vector<int>& g) { return !g.empty(); }, 15000));
  }
  // Queues n one-step jobs on one connection: their numbers.
  std::set<int> submit(int n) {
    std::set<int> queued;
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    if (!c.ok()) return queued;
    for (int i = 0; i < n; ++i) {
      std::string host;
      int number = -1;
      if (!c.jobId(host, number)) break;
      Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
      int answer = c.submit(j, {dir.file("prog")}, dir.file("job.cmd"));
      // Released before the answer is looked at, so a refused job is let go too.
      j->rel_ref("submit_job");
      if (answer != 1) break;
      queued.insert(number);
    }
    return queued;
  }
  // The numbers of the jobs the daemon lists.
  std::set<int> listed() {
    std::set<int> out;
    std::unique_ptr<ScheddClient> q;
    // The start-up line is logged before the daemon serves, so each try makes a new client until
    // one connects.
    eventually([&] { return (q = std::make_unique<ScheddClient>(schedd_port))->ok(); }, 15000);
    std::vector<Job*> got;
    EXPECT_TRUE(q->queryAll("root", 0, got));
    for (Job* j : got) {
      out.insert(j->number());
      release_element(j);
    }
    return out;
  }
  MungeDaemon munge;
  int silent_ = -1;
};

TEST_P(ScheddShutdown, EndsWithinSecondsOfSigtermAndKeepsEveryQueuedJob) {
  configure_and_start();
  // A failed ASSERT in the helper returns only from the helper.
  if (HasFatalFailure()) return;
  std::set<int> queued = submit(20);
  ASSERT_EQ(queued.size(), 20u);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_with(SIGTERM), 0);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_LT(took.count(), 5000) << "the daemon took " << took.count() << " ms to stop";
  EXPECT_TRUE(log_has("Shutdown completed. Exiting now.", 1000));

  // Without this the first run's start-up line would satisfy the wait below.
  unlink(log().c_str());
  start();
  ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
  EXPECT_EQ(listed(), queued) << "the restarted daemon lost jobs";
}

INSTANTIATE_TEST_SUITE_P(CentralManager, ScheddShutdown,
                         ::testing::Values(Manager::kAnswering, Manager::kSilent, Manager::kNotListening),
                         [](const ::testing::TestParamInfo<Manager>& i) {
                           // The name ends the test's full name, as in
                           // CentralManager/ScheddShutdown.EndsWithinSecondsOfSigtermAndKeepsEveryQueuedJob/Silent.
                           switch (i.param) {
                             case Manager::kAnswering:
                               return std::string("Answering");
                             case Manager::kSilent:
                               return std::string("Silent");
                             default:
                               return std::string("NotListening");
                           }
                         });

}  // namespace
