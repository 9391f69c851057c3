// The multi-host rig: hosts with names and networks of their own come up
// as one cluster, a job submitted on one host runs on another, a cut link
// makes a host unreachable until it is restored, and what a killed test
// left of its rig is gone after the next start. As root, where the machine
// can make namespaces (the tests skip otherwise).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rig/RigFixture.h"
#include "util/testing/Eventually.h"

namespace {

// Whether a TCP connection from host `from` to host:port is made within
// three seconds.
bool reaches(const Rig& rig, const std::string& from, const std::string& host, int port) {
  std::string said;
  return rig.exec(from,
                  {"timeout", "3", "bash", "-c", "exec 3<>/dev/tcp/" + host + "/" + std::to_string(port)},
                  said, false, 20000) == 0;
}

bool mounted_below(const std::string& dir) {
  std::istringstream in(read_file("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(in, line))
    if (line.find(" " + dir + "/") != std::string::npos || line.find(" " + dir + " ") != std::string::npos)
      return true;
  return false;
}

// The job that a test submits: it says where it runs and then waits (at
// most two minutes) for the file "go" in the shared home directory, so
// that jobs submitted together are all running at once.
std::string gated_job(const std::string& name) {
  return "#!/bin/sh\n#CORVA job_name = " + name + "\n#CORVA output = " + name +
         ".out\n#CORVA error = " + name +
         ".err\n#CORVA step\necho \"ran on $(hostname) as $(id -un)\"\ni=0\n"
         "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done\n";
}

// host1 is the central manager and the resource manager and takes jobs;
// host2 and host3 run jobs (host2 takes them too).
class ThreeHosts : public RigFixture {
 protected:
  Rig::Options rigOptions() const override {
    Rig::Options o;
    o.hosts = 3;
    o.roles = {{"host1", "cm,rm,schedd"}, {"host2", "schedd,startd"}, {"host3", "startd"}};
    return o;
  }

  // Submits a job command file as the job owner on host: the job id.
  std::string submit(const std::string& host, const std::string& name) {
    write_file(rig.home() + "/" + name + ".cmd", gated_job(name));
    if (chown((rig.home() + "/" + name + ".cmd").c_str(), rig.owner_uid(), rig.owner_uid()) != 0) return "";
    std::string printed;
    if (rig.exec(host, {CVR_CVSUBMIT_BIN, name + ".cmd"}, printed, true) != 0) {
      ADD_FAILURE() << "cvsubmit on " << host << ": " << printed;
      return "";
    }
    return printed.substr(0, printed.find('\n'));
  }
};

TEST_F(ThreeHosts, HostsRunOneClusterAndAJobRunsOnAnotherHost) {
  ASSERT_EQ(rig.hosts().size(), 3u);
  // Each host has its own name and finds every other by its hosts file;
  // the machine's own hosts file stays as it is.
  std::set<std::string> names;
  for (const Rig::Host& h : rig.hosts()) {
    std::string said;
    ASSERT_EQ(rig.exec(h.name, {"hostname"}, said), 0) << said;
    EXPECT_EQ(said, h.name + "\n");
    names.insert(said);
    ASSERT_EQ(rig.exec(h.name, {"getent", "hosts", "host3"}, said), 0) << said;
    EXPECT_EQ(said.substr(0, said.find(' ')), rig.hosts()[2].address) << said;
    EXPECT_EQ(read_file("/etc/hosts").find(h.address + " "), std::string::npos)
        << "the machine's /etc/hosts changed";
  }
  // The job owner is known on the rig's hosts alone.
  std::string said;
  ASSERT_EQ(rig.exec("host3", {"id", "-u", rig.owner()}, said), 0) << said;
  EXPECT_EQ(said, std::to_string(rig.owner_uid()) + "\n");
  EXPECT_EQ(getpwnam(rig.owner().c_str()), nullptr) << "the machine's account files changed";
  EXPECT_EQ(names.size(), 3u);

  // Each execution daemon's machine record reaches the resource manager,
  // which hands it on to the central manager.
  std::string rm_log = rig.host_file("host1", "log/resource_mgr.log");
  for (const char* h : {"host2", "host3"})
    EXPECT_TRUE(file_has(rm_log, std::string("@@@ StartdInfo machine ") + h, 60000))
        << h << " did not register";

  // Two jobs submitted on host2 run at once, on the two execution hosts
  // (one starter slot each): one of them on host3, reached over the rig's
  // network with the credentials of the rig's one MUNGE daemon.
  std::vector<std::string> ids{submit("host2", "first"), submit("host2", "second")};
  ASSERT_FALSE(ids[0].empty());
  ASSERT_FALSE(ids[1].empty());
  std::set<std::string> ran_on;
  for (const char* job : {"first", "second"}) {
    std::string out;
    ASSERT_TRUE(eventually(
        [&] {
          out = read_file(rig.home() + "/" + job + ".out");
          return out.find('\n') != std::string::npos;
        },
        90000))
        << job << " did not start";
    std::istringstream w(out);
    std::string ran, on, host, as, user;
    w >> ran >> on >> host >> as >> user;
    EXPECT_EQ(user, rig.owner()) << out;
    ran_on.insert(host);
  }
  EXPECT_EQ(ran_on, (std::set<std::string>{"host2", "host3"}));
  write_file(rig.home() + "/go", "");
  std::string cm_log = rig.host_file("host1", "log/negotiator.log");
  for (const std::string& id : ids)
    EXPECT_TRUE(file_has(cm_log, "Notice 10 for step " + id + ".0 ", 90000)) << id << " did not end";

  // A cut link makes host3 unreachable from the other hosts; restored, it
  // is reached again.
  for (const char* from : {"host1", "host2"})
    EXPECT_TRUE(eventually([&] { return reaches(rig, from, "host3", 9611); }, 30000)) << from;
  ASSERT_TRUE(rig.cut("host3"));
  for (const char* from : {"host1", "host2"})
    EXPECT_TRUE(eventually([&] { return !reaches(rig, from, "host3", 9611); }, 30000)) << from;
  ASSERT_TRUE(rig.restore("host3"));
  for (const char* from : {"host1", "host2"})
    EXPECT_TRUE(eventually([&] { return reaches(rig, from, "host3", 9611); }, 30000)) << from;
}

TEST_F(ThreeHosts, ADaemonKilledOnOneHostIsStartedAgainByThatHostsMaster) {
  pid_t killed = rig.kill_program("host3", "startd");
  ASSERT_GT(killed, 0);
  pid_t again = -1;
  EXPECT_TRUE(eventually(
      [&] {
        again = rig.pid_of("host3", "startd");
        return again > 0 && again != killed;
      },
      60000))
      << "no new execution daemon on host3";
  // The other hosts' daemons are left alone.
  EXPECT_GT(rig.pid_of("host2", "startd"), 0);
  std::string rm_log = rig.host_file("host1", "log/resource_mgr.log");
  std::string before = read_file(rm_log);
  EXPECT_TRUE(eventually(
      [&] {
        std::string now = read_file(rm_log);
        return now.size() > before.size() &&
               now.find("@@@ StartdInfo machine host3", before.size()) != std::string::npos;
      },
      60000))
      << "the new execution daemon of host3 does not report";
}

TEST(RigStart, AHostThatDoesNotComeUpFailsTheStartWithItsLogsAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "the rig makes namespaces and accounts: needs root";
  Rig rig;
  Rig::Options o;
  o.hosts = 2;
  // host2's scheduling daemon never listens.
  o.roles = {{"host1", "cm,rm,startd"}, {"host2", "schedd,startd"}};
  o.config = {"SCHEDD = /bin/false"};
  o.wait_seconds = 10;
  Rig::Start s = rig.start(o);
  if (s == Rig::kNoNamespaces) GTEST_SKIP() << "this machine cannot make namespaces: " << rig.why();
  ASSERT_EQ(s, Rig::kFailed) << rig.why();
  EXPECT_NE(rig.why().find("host2 did not come up within 10 seconds"), std::string::npos) << rig.why();
  EXPECT_NE(rig.why().find("--- host2: master.log"), std::string::npos) << rig.why();
  std::string said = rig.why();
  size_t at = said.find("the start failed; removing ");
  ASSERT_NE(at, std::string::npos) << said;
  std::string dir = said.substr(at + 27, said.find('\n', at) - at - 27);
  struct stat st;
  EXPECT_NE(stat(dir.c_str(), &st), 0) << dir << " stays";
  EXPECT_FALSE(mounted_below(dir));
}

// What a rig records of its processes: "pid start" pairs.
std::vector<std::pair<std::string, std::string>> recorded_processes(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(read_file(dir + "/record"));
  std::string what, a, b, c;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    w >> what;
    if (what == "munged" && (w >> a >> b)) out.emplace_back(a, b);
    if (what == "master" && (w >> c >> a >> b)) out.emplace_back(a, b);
  }
  return out;
}

std::string start_time(const std::string& pid) {
  std::string stat = read_file("/proc/" + pid + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream w(stat.substr(close + 2));
  std::string field, state;
  w >> state;
  if (state == "Z") return "";
  for (int i = 4; i <= 22 && (w >> field); ++i) {
  }
  return field;
}

// The rig directory whose owner is pid ("" while there is none).
std::string rig_of_owner(pid_t pid) {
  std::string root = "/run/corva-rig";
  if (const char* r = getenv("CORVA_RIG_ROOT")) root = r;
  std::string found;
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string dir = root + "/" + e->d_name;
      if (read_file(dir + "/owner").rfind("owner " + std::to_string(pid) + " ", 0) == 0) found = dir;
    }
    closedir(d);
  }
  return found;
}

TEST_F(ThreeHosts, AHostWhoseMasterWasKilledIsRelaunchedWithoutWhatItLeftBehind) {
  // A job runs on host3 (two jobs, one starter slot on each execution
  // host) when its master is killed outright: the execution daemon ends,
  // the job's starter lives on, as on a dead machine it would not.
  for (const char* job : {"first", "second"}) ASSERT_FALSE(submit("host2", job).empty());
  pid_t starter = -1;
  ASSERT_TRUE(eventually(
      [&] {
        starter = rig.pid_of("host3", "starter");
        return starter > 0;
      },
      90000))
      << "no job started on host3";
  std::string starter_start = start_time(std::to_string(starter));
  pid_t master = rig.kill_program("host3", "master");
  ASSERT_GT(master, 0);
  ASSERT_TRUE(eventually([&] { return rig.pid_of("host3", "master") < 0; }, 30000));

  std::string rm_log = rig.host_file("host1", "log/resource_mgr.log");
  size_t before = read_file(rm_log).size();
  pid_t again = rig.relaunch("host3");
  ASSERT_GT(again, 0) << rig.why();
  EXPECT_NE(again, master);
  EXPECT_EQ(rig.pid_of("host3", "master"), again);
  // What the killed master left is gone; its successor runs a new
  // execution daemon, which reports to the resource manager.
  EXPECT_NE(start_time(std::to_string(starter)), starter_start) << "the old starter lives on";
  EXPECT_GT(rig.pid_of("host3", "startd"), 0);
  EXPECT_TRUE(eventually(
      [&] { return read_file(rm_log).find("@@@ StartdInfo machine host3", before) != std::string::npos; },
      60000))
      << "the relaunched execution daemon does not report";
  // The other hosts were left alone.
  EXPECT_GT(rig.pid_of("host2", "master"), 0);
  EXPECT_GT(rig.pid_of("host1", "master"), 0);
  // A host the rig does not have is refused.
  EXPECT_EQ(rig.relaunch("host9"), -1);
  EXPECT_NE(rig.why().find("no host host9"), std::string::npos) << rig.why();
  write_file(rig.home() + "/go", "");
}

enum class Midway { kMade, kNoNamespaces, kFailed };

// Forks a start of a two-host rig owned by owner, in a process group of its
// own (held by start, its output in log), and waits until it has made a
// host: kMade with its directory in dir; kNoNamespaces when the start
// exits 77 (this machine cannot make namespaces); kFailed, with why, when
// it ended otherwise or made no host within two minutes.
Midway start_midway(pid_t owner, const std::string& log, ScopedChild& start, std::string& dir,
                    std::string& why) {
  fflush(nullptr);
  pid_t p = fork();
  if (p < 0) {
    why = "fork failed";
    return Midway::kFailed;
  }
  if (p == 0) {
    // A group of its own: the start is signalled with whatever it runs at
    // that moment, as a killed test's would be.
    setpgid(0, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execl(Rig::script().c_str(), "rig.sh", "start", "-b", CVR_BUILD_DIR, "-n", "2", "-o",
          std::to_string(owner).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(p, p);
  start.reset(p);
  int status = 0;
  bool ended = false;
  bool made = eventually(
      [&] {
        if (waitpid(p, &status, WNOHANG) == p) {
          ended = true;
          start.release();
          return true;
        }
        dir = rig_of_owner(owner);
        return !dir.empty() && read_file(dir + "/record").find(".mnt\n") != std::string::npos;
      },
      120000);
  std::string said = read_file(log);
  unlink(log.c_str());
  if (ended) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
      why = said;
      return Midway::kNoNamespaces;
    }
    why = "the start ended before it made a host: " + said;
    return Midway::kFailed;
  }
  if (!made) {
    why = "the start made no host: " + said;
    return Midway::kFailed;
  }
  return Midway::kMade;
}

struct KillCase {
  const char* name;
  // Killed while the rig starts (its first host made), else once it is up.
  bool midway;
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

class KilledRig : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRig, IsRemovedByTheNextStart) {
  if (geteuid() != 0) GTEST_SKIP() << "the rig makes namespaces and accounts: needs root";
  // The killed test: a process of its own that owns the rig.
  ScopedChild owner(fork());
  ASSERT_GE(owner.get(), 0);
  if (owner.get() == 0) {
    for (;;) pause();
  }
  Rig::Options o;
  o.hosts = 2;
  o.owner = owner.get();
  ScopedChild start;
  std::string old;
  if (GetParam().midway) {
    std::string why;
    Midway m = start_midway(owner.get(), "/tmp/corva-rig-start." + std::to_string(getpid()), start, old, why);
    if (m == Midway::kNoNamespaces) GTEST_SKIP() << "this machine cannot make namespaces: " << why;
    ASSERT_EQ(m, Midway::kMade) << why;
    kill(-start.get(), SIGKILL);
    start.reset();
  } else {
    Rig first;
    Rig::Start s = first.start(o);
    if (s == Rig::kNoNamespaces) GTEST_SKIP() << "this machine cannot make namespaces: " << first.why();
    ASSERT_EQ(s, Rig::kUp) << first.why();
    old = first.dir();
    first.forget();
  }
  auto processes = recorded_processes(old);
  owner.reset();

  Rig next;
  Rig::Options two;
  two.hosts = 2;
  ASSERT_EQ(next.start(two), Rig::kUp) << next.why();
  // Its remains are gone once the start returns (removed by this start, or
  // by another test's that ran meanwhile).
  EXPECT_FALSE(mounted_below(old)) << read_file("/proc/self/mountinfo");
  struct stat st;
  EXPECT_NE(stat(old.c_str(), &st), 0) << old << " stays";
  for (const auto& [pid, start_at] : processes)
    EXPECT_NE(start_time(pid), start_at) << "process " << pid << " lives on";
  EXPECT_TRUE(next.stop()) << next.why();
}

// A start stopped by a signal (as a caller that gives up on it stops it)
// removes what it made at once, while its owner still runs.
TEST(StoppedRigStart, RemovesItsRig) {
  if (geteuid() != 0) GTEST_SKIP() << "the rig makes namespaces and accounts: needs root";
  ScopedChild owner(fork());
  ASSERT_GE(owner.get(), 0);
  if (owner.get() == 0) {
    for (;;) pause();
  }
  struct Case {
    int signal;
    int code;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    ScopedChild start;
    std::string dir, why;
    Midway m = start_midway(owner.get(), "/tmp/corva-rig-start." + std::to_string(getpid()), start, dir, why);
    if (m == Midway::kNoNamespaces) GTEST_SKIP() << "this machine cannot make namespaces: " << why;
    ASSERT_EQ(m, Midway::kMade) << why;
    auto processes = recorded_processes(dir);
    kill(-start.get(), c.signal);
    EXPECT_EQ(start.exit_code(180000), c.code);
    EXPECT_FALSE(mounted_below(dir)) << read_file("/proc/self/mountinfo");
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0) << dir << " stays";
    for (const auto& [pid, start_at] : processes)
      EXPECT_NE(start_time(pid), start_at) << "process " << pid << " lives on";
  }
}

INSTANTIATE_TEST_SUITE_P(Rig, KilledRig,
                         ::testing::Values(KillCase{"OwnerKilledOnceUp", false},
                                           KillCase{"StartKilledMidway", true}),
                         [](const ::testing::TestParamInfo<KillCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
