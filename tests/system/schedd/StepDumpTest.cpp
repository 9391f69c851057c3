// Reconfiguration's step dump: SIGHUP makes the scheduling daemon, running
// as root with D_DUMP on, write every step it holds to /tmp/SCHEDD.CvStep,
// a file it makes anew each time (mode 0600): whatever someone planted at
// that name, a link or a file of their own, is neither followed nor
// truncated. With no step no file is made.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/system/schedd/StartOrderFixture.h"

namespace schedd_test {
namespace {

constexpr const char* kDump = "/tmp/SCHEDD.CvStep";
constexpr const char* kReservationDump = "/tmp/SCHEDD.CvReservation";

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class StepDump : public StartOrder {
 protected:
  std::string extraConfiguration() override {
    return "SCHEDD_DEBUG = D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE D_NETWORK D_HIERARCHICAL D_DUMP "
           "D_PARALLEL\n";
  }
  // The dumps' names are fixed, so the tests that make a daemon write them
  // take turns (they may run at once, in processes of their own, from other
  // trees too). The turn is a lock on /tmp itself: a lock file of our own
  // would have to stay behind, as unlinking it lets the next process lock a
  // new file while another still holds the old one.
  void SetUp() override {
    turn_ = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(turn_, 0) << strerror(errno);
    ASSERT_TRUE(eventually([&] { return flock(turn_, LOCK_EX | LOCK_NB) == 0; }, 300000));
    holding_ = true;
    StartOrder::SetUp();
  }
  void TearDown() override {
    StartOrder::TearDown();
    // Only with the turn: the files may be another test's meanwhile.
    if (holding_) {
      unlink(kDump);
      unlink(kReservationDump);
    }
    if (turn_ >= 0) close(turn_);
  }
  // Sends SIGHUP and waits until the reconfiguration it starts has ended.
  bool reconfigure() {
    const std::string done = "set number_of_networks = -1 at reconfig";
    int before = occurrences(read_file(log()), done);
    kill(pid, SIGHUP);
    return eventually([&] { return occurrences(read_file(log()), done) > before; }, 15000);
  }
  int turn_ = -1;
  bool holding_ = false;
};

TEST_F(StepDump, SighupWritesEveryStepAndWithoutStepsNoFile) {
  unlink(kDump);
  unlink(kReservationDump);
  ASSERT_TRUE(reconfigure());
  EXPECT_TRUE(log_has("SIGHUP occurred. Rereading configuration files."));
  EXPECT_NE(access(kDump, F_OK), 0) << "no step, no step dump";
  EXPECT_NE(access(kReservationDump, F_OK), 0) << "no reservation, no reservation dump";

  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps();
  std::string running = run_first_step(job);
  ASSERT_TRUE(reconfigure());
  EXPECT_TRUE(log_has("void KmDaemon::print_Step(char*): 3 steps written to /tmp/SCHEDD.CvStep."));

  struct stat st;
  ASSERT_EQ(lstat(kDump, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  std::string dump = read_file(kDump);
  // One block per step, in step id order, each with its own state.
  struct Case {
    std::string sid;
    std::string state;
    std::string machines;
  } cases[] = {
      {job + ".0", "RUNNING", "  Machines:   1 " + kMachines[0] + "(RUNNING)\n"},
      {job + ".1", "IDLE", "  Machines:   0\n"},
      {job + ".2", "IDLE", "  Machines:   0\n"},
  };
  size_t last = 0;
  for (const Case& c : cases) {
    std::string head = "Step " + c.sid + " (";
    size_t at = dump.find(head);
    ASSERT_NE(at, std::string::npos) << c.sid << " missing from:\n" << dump;
    EXPECT_EQ(occurrences(dump, head), 1) << c.sid;
    EXPECT_GE(at, last) << c.sid << " out of order";
    last = at;
    size_t end = dump.find("\nStep ", at);
    std::string block = dump.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    EXPECT_NE(block.find("  Job:        " + job + ", owner nobody, batch\n"), std::string::npos) << block;
    EXPECT_NE(block.find("  State:      " + c.state + " since "), std::string::npos) << block;
    EXPECT_NE(block.find(c.machines), std::string::npos) << block;
  }
  EXPECT_EQ(occurrences(dump, "\nStep "), 2) << "three blocks and nothing else:\n" << dump;
}

TEST_F(StepDump, WhatWasPlantedAtTheDumpNameIsNeitherFollowedNorTruncated) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps();
  const std::string victim = dir.file("victim");
  const std::string absent = dir.file("absent");
  const std::string kept = "someone else's file\n";
  uid_t nobody = static_cast<uid_t>(account_uid("nobody"));
  struct Case {
    const char* what;
    // Plants something at the dump's name; false when it cannot be done here.
    std::function<bool()> plant;
  } cases[] = {
      {"a link to another file", [&] { return symlink(victim.c_str(), kDump) == 0; }},
      {"a link to a file not made yet", [&] { return symlink(absent.c_str(), kDump) == 0; }},
      {"a second name of another file", [&] { return link(victim.c_str(), kDump) == 0; }},
      {"a file of another user",
       [&] {
         write_file(kDump, kept);
         return chown(kDump, nobody, nobody) == 0 && chmod(kDump, 0666) == 0;
       }},
  };
  for (const Case& c : cases) {
    write_file(victim, kept);
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    unlink(kDump);
    if (!c.plant()) {
      ADD_FAILURE() << c.what << ": cannot be planted: " << strerror(errno);
      continue;
    }
    struct stat planted;
    ASSERT_EQ(lstat(kDump, &planted), 0) << c.what;
    ASSERT_TRUE(reconfigure()) << c.what;

    EXPECT_EQ(read_file(victim), kept) << c.what << ": the other file was written through the dump's name";
    EXPECT_NE(access(absent.c_str(), F_OK), 0) << c.what << ": a file was made through the link";
    struct stat st;
    ASSERT_EQ(lstat(kDump, &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(st.st_uid, 0u) << c.what;
    EXPECT_EQ(st.st_nlink, 1u) << c.what;
    EXPECT_NE(read_file(kDump).find("Step " + job + ".0 ("), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace schedd_test
