// A plain user who opens connections to the scheduling daemon by the
// hundred and holds them open: the daemon's threads stay bounded, another
// user and root are still served while the flood lasts, and the flooding
// user is served again once it lets go.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectionLimiter.h"
#include "fwork/tests/MungeFixture.h"
#include "util/testing/TestAccount.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"

namespace {

constexpr const char* kOtherUser = "cvrfloodq";

// The Threads: line of /proc/<pid>/status, or -1.
int threads_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The flooding user's connections: those that sent their preamble and wait
// for its answer, and those that sent nothing at all.
struct Flood {
  std::vector<std::unique_ptr<CvStream>> spoken;  // each owns its socket
  std::vector<std::unique_ptr<CvSocket>> silent;
  int failed = 0;
};

class ScheddFlood : public ScheddProgram {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the flood and the query come from other users, which needs root";
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ScheddProgram::SetUp();
    ASSERT_TRUE(account_made = make_test_account(kOtherUser));
    configure(60, dir.file("spool"));
    start();
    ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
  }
  void TearDown() override {
    ScheddProgram::TearDown();
    if (account_made) remove_test_account(kOtherUser);
  }

  // Opens connections as uid: spoken ones first, then silent ones.
  std::shared_ptr<Flood> flood_as(uid_t uid, gid_t gid, int spoken, int silent) {
    return on_thread_as<std::shared_ptr<Flood>>(uid, gid, nullptr, [&] {
      auto f = std::make_shared<Flood>();
      for (int i = 0; i < spoken + silent; ++i) {
        auto sock = std::make_unique<CvSocket>(AF_INET, SOCK_STREAM);
        if (sock->connect("127.0.0.1", schedd_port, 5000) != 0) {
          f->failed++;
          continue;
        }
        if (i >= spoken) {
          f->silent.push_back(std::move(sock));
          continue;
        }
        auto s = std::make_unique<CvStream>(sock.release());
        if (!writePreamble(*s, CV_PROTOCOL_VERSION, "flood.test")) f->failed++;
        f->spoken.push_back(std::move(s));
      }
      return f;
    });
  }

  // One query as uid, on a connection of its own: answered completely.
  bool query_as(uid_t uid, gid_t gid, const char* user) {
    return on_thread_as<bool>(uid, gid, false, [&] {
      ScheddClient q(schedd_port);
      std::vector<Job*> jobs;
      bool ok = q.ok() && q.queryAll(user, static_cast<int>(uid), jobs);
      for (Job* j : jobs) release_element(j);
      return ok;
    });
  }

  // The same, tried again until it is answered; the highest thread count
  // of the daemon seen meanwhile goes to *most.
  // Each try may wait out the client's own time-outs, so the bound is on
  // the time, not on the number of tries.
  bool served(uid_t uid, gid_t gid, const char* user, int* most) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    do {
      *most = std::max(*most, threads_of(pid));
      if (query_as(uid, gid, user)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  MungeDaemon munge;
  bool account_made = false;
};

TEST_F(ScheddFlood, AUserHoldingHundredsOfConnectionsLocksNobodyOut) {
  const int baseline = threads_of(pid);
  ASSERT_GT(baseline, 0);
  const uid_t nobody = static_cast<uid_t>(account_uid("nobody"));
  const uid_t other = static_cast<uid_t>(account_uid(kOtherUser));
  ASSERT_NE(static_cast<int>(nobody), -1);
  ASSERT_NE(static_cast<int>(other), -1);

  // Well beyond the daemon's slots, all from one user on one address.
  constexpr int kSpoken = 450;
  constexpr int kSilent = 250;
  std::shared_ptr<Flood> flood = flood_as(nobody, nobody, kSpoken, kSilent);
  ASSERT_TRUE(flood);
  EXPECT_EQ(flood->failed, 0);
  // What the daemon could neither serve nor keep waiting it has closed.
  EXPECT_TRUE(log_has("closing a connection from 127.0.0.1: ", 60000));
  int most = threads_of(pid);

  // Another user and root, from the flood's own address, are served while
  // the flood holds on.
  EXPECT_TRUE(served(other, other, kOtherUser, &most));
  EXPECT_TRUE(served(0, 0, "root", &most));
  EXPECT_LT(most, baseline + ConnectionLimiter::kDefaultMaxConnections)
      << "the daemon started a thread per connection (" << baseline << " before the flood)";
  EXPECT_GT(threads_of(pid), 0) << "the daemon ended";

  // The flood ends: its user is served again.
  flood.reset();
  EXPECT_TRUE(served(nobody, nobody, "nobody", &most));
  // Closing is logged, but not once per connection.
  std::string text = read_file(log());
  int closings = 0;
  for (size_t at = text.find("closing a connection from"); at != std::string::npos;
       at = text.find("closing a connection from", at + 1))
    ++closings;
  EXPECT_LT(closings, 20) << "the closings flooded the log";
}

}  // namespace
