// The manager-role transactions at a real master that is the central
// manager's second candidate: it takes the role over from a silent primary
// (log, mail, RAS record, role record), then hears a test peer that plays
// this machine's daemons and other candidates' masters. Who may send what
// is the peer's authenticated identity (MUNGE, as root, claiming a host).
//
// Absence is not waited for: what a transaction did not cause is read in
// the log once a later transaction's trace shows it ran after it.
#include <string>

#include "fwork/AllCommands.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

class RoleCommandsTest : public MasterProgram {
 protected:
  // Sends one role transaction claiming to come from host: an empty body,
  // or the name given. Answers whether it was written.
  bool send(int code, const char* host, const char* name = nullptr) {
    ScheddClient c(ports["MASTER_STREAM_PORT"], host);
    if (!c.ok() || !c.command(code)) return false;
    CvStream& s = c.stream();
    if (name) {
      string n(name);
      if (!s.route(n)) return false;
    }
    return s.endofrecord(1);
  }
  // The log from the first line holding after on.
  std::string logAfter(const std::string& after) {
    std::string text = read_file(log());
    size_t p = text.find(after);
    return p == std::string::npos ? std::string() : text.substr(p);
  }
};

TEST_F(RoleCommandsTest, ASecondCandidateTakesOverAndHearsOnlyItsSenders) {
  if (!root()) GTEST_SKIP() << "the master runs as root";
  Thread::initialize();
  startMunge();
  const std::string self = host_name();
  // The primary is this machine's loopback name, whose master (this one)
  // never sends the role's heartbeats while it stands by.
  configure("CENTRAL_MANAGER_LIST = localhost " + self + " later.test\n" +
            "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\nCENTRAL_MANAGER_TIMEOUT = 2\n" + "LOG = " + dir.path() +
            "\n[machine later.test]\n[machine stranger.test]\n");
  start({"-f"});
  // The first pass runs before the log is open.
  ASSERT_TRUE(
      eventually([&] { return output().find("CentralManager = localhost\n") != std::string::npos; }, 30000));

  // The first check after T finds the primary silent; the next in line
  // takes over at once.
  ASSERT_TRUE(log_has("NOT receiving heartbeat from central manager localhost\n", 60000));
  EXPECT_TRUE(log_has("Alternate central manager " + self + " will become an active central manager\n"));
  EXPECT_TRUE(log_has("Switching central manager to " + self + "\n"));
  EXPECT_TRUE(started("Corva_negotiator"));
  EXPECT_TRUE(eventually(
      [&] { return mail().find("Central manager recovery took place") != std::string::npos; }, 30000));
  EXPECT_TRUE(eventually([&] { return read_file(dir.file(".cm_rec")) == self + "\n"; }, 30000));
  EXPECT_TRUE(file_has(dir.file("MASTER.RAS"), "CV001003", 60000));
  EXPECT_TRUE(file_has(dir.file("MASTER.RAS"), "The central_manager on machine localhost is down.", 30000));

  // A heartbeat from a candidate ranked below: heard, and nothing else.
  ASSERT_TRUE(send(CMheartbeatCmd, "later.test"));
  ASSERT_TRUE(log_has("Received heartbeat from machine = later.test\n"));
  // A daemon of this machine that used another central manager: only the
  // local daemons are told. It runs after the heartbeat's exclusive hold.
  ASSERT_TRUE(send(CMtimeoutCmd, self.c_str(), "elsewhere"));
  ASSERT_TRUE(log_has("A daemon's central manager \"elsewhere\" does not match master's \"" + self + "\"\n"));
  std::string after = logAfter("Received heartbeat from machine = later.test");
  EXPECT_EQ(after.find("Received CM_NOTIFY"), std::string::npos) << after;
  EXPECT_EQ(after.find("will return to stand-by state"), std::string::npos) << after;

  // The holder with its manager running mails a report on its own manager
  // rather than asking the candidates.
  ASSERT_TRUE(send(CMtimeoutCmd, self.c_str(), self.c_str()));
  EXPECT_TRUE(log_has("CM_TIMEOUT: Received timeout on central manager \"" + self + "\"\n"));
  EXPECT_TRUE(log_has("This machine is an active central manager\n"));
  EXPECT_TRUE(
      log_has("A local Corvane daemon was unable to connect to the central manager on " + self + ".\n"));

  // A retiring from a machine outside the list is refused; from a lower
  // candidate it recycles the manager held for more than H seconds.
  ASSERT_TRUE(send(CMretiringCmd, "stranger.test"));
  EXPECT_TRUE(
      log_has("refusing transaction 70 from stranger.test: the sender is no candidate ranked below this "
              "machine.\n"));
  ASSERT_TRUE(send(CMretiringCmd, "later.test"));
  EXPECT_TRUE(log_has("Received CM_retiring from machine = later.test\n"));
  EXPECT_TRUE(
      log_has("Recycling " + bin("negotiator") + " due to retiring alternate central manager later.test\n"));
  EXPECT_TRUE(started("Corva_negotiator", 2));

  // A reconfiguration steps the active alternate back to the primary before
  // the lists are read again (its manager stopped meanwhile); the silent
  // primary then loses the role to it once more.
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(log_has("Alternate central manager " + self + " will return to stand-by state\n"));
  EXPECT_TRUE(log_has("Master::exit_CM_state - about to send CM_RETIRING to localhost\n"));
  EXPECT_TRUE(eventually(
      [&] {
        return mail().find("Alternate central manager returned to stand-by state") != std::string::npos;
      },
      30000));
  const std::string taken = "Alternate central manager " + self + " will become an active central manager\n";
  EXPECT_TRUE(eventually([&] { return count_of(read_file(log()), taken) >= 2; }, 60000));
  EXPECT_TRUE(started("Corva_negotiator", 3));
}

}  // namespace
