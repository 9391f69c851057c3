// The master daemon as a running program: its options, the daemons it starts
// with their command lines, restarts and the restart limit, its signals and
// its start-up refusals. The daemons are played by cvr_fake_daemon (built
// beside Corva_master), which writes "<comm>/<argv[0]>.fake" with its
// argument vector and every signal it gets.
#include "tests/system/master/MasterFixture.h"

namespace {

TEST_F(MasterProgram, OptionsPrintUsageOrTheBanner) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure();
  const std::string usage = "Usage: Corva_master [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n";
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string ends_with;
  } cases[] = {
      {{"-x"}, 1, usage},    {{"-f", "extra"}, 1, usage}, {{"-f", "-q", "-q", "-q", "-q", "-q"}, 1, usage},
      {{"-v"}, 0, " 230\n"}, {{"-vq"}, 0, " 230\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.rc) << c.args[0];
    std::string out = output();
    ASSERT_GE(out.size(), c.ends_with.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.ends_with.size()), c.ends_with) << out;
  }
  EXPECT_EQ(output().rfind("Corva_master", 0), 0u);
}

TEST_F(MasterProgram, RefusesToRunWithoutRoot) {
  configure();
  EXPECT_EQ(run({"-f"}, root() ? 65534 : 0), 1);
  EXPECT_NE(
      output().find("The Corva_master binary must be owned by root and have its set-user-id bit set.\n"),
      std::string::npos)
      << output();
}

TEST_F(MasterProgram, StartsTheConfiguredDaemonsWithTheirCommandLines) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure();
  start({"-f", "-d"});
  ASSERT_TRUE(started("Corva_negotiator"));
  ASSERT_TRUE(started("Corva_schedd"));
  ASSERT_TRUE(started("Corva_startd"));
  ASSERT_TRUE(started("Corva_resource_mgr"));
  auto args_of = [&](const char* d) {
    std::string f = fake(d);
    std::string line = f.substr(0, f.find('\n'));
    return line.substr(line.find(' ', 6) + 1);
  };
  EXPECT_EQ(args_of("Corva_negotiator"), "Corva_negotiator -f -c " + comm);
  EXPECT_EQ(args_of("Corva_schedd"), "Corva_schedd -f -c " + comm + " -C " + dir.path());
  EXPECT_EQ(args_of("Corva_startd"), "Corva_startd -f -d -C " + dir.path() + " -c " + comm);
  EXPECT_EQ(args_of("Corva_resource_mgr"), "Corva_resource_mgr -f -c " + comm);
  EXPECT_TRUE(log_has("Corva_schedd started, pid = " + std::to_string(pids_of("Corva_schedd")[0])));
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(MasterProgram, NoOptionStartsNoneAndNamesThemInOrder) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure();
  start({"-f", "-n"});
  ASSERT_TRUE(log_has("NOT Starting \"" + bin("resmgr") + "\" because the -n option was specified.\n"));
  std::string text = read_file(log());
  size_t last = 0;
  for (const char* d : {"negotiator", "schedd", "startd", "resmgr"}) {
    size_t at = text.find("NOT Starting \"" + bin(d) + "\"");
    ASSERT_NE(at, std::string::npos) << d;
    EXPECT_GT(at, last) << d;
    last = at;
  }
  EXPECT_TRUE(fake("Corva_schedd").empty());
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(MasterProgram, RestartsAKilledDaemonUntilTheHourlyLimitThenMailsAndStops) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure("RESTARTS_PER_HOUR = 2\n");
  start({"-f"});
  ASSERT_TRUE(started("Corva_schedd"));
  ASSERT_TRUE(started("Corva_resource_mgr"));
  for (size_t death = 1; death <= 2; ++death) {
    kill(pids_of("Corva_schedd").back(), SIGKILL);
    ASSERT_TRUE(started("Corva_schedd", death + 1)) << death;
  }
  // Each death is logged before the restart that the test waited for.
  EXPECT_EQ(count_of(read_file(log()), "\"Corva_schedd\" on \"" + host_name() +
                                           "\" died due to signal 9, attempting to restart\n"),
            2);
  kill(pids_of("Corva_schedd").back(), SIGKILL);
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(pids_of("Corva_schedd").size(), 3u);
  std::string m = mail();
  EXPECT_NE(m.find("HELP!"), std::string::npos) << m;
  EXPECT_NE(m.find("The Corva_master Daemon on [" + host_name() +
                   "] has exceeded 2 restarts/hour for [Corva_schedd]"),
            std::string::npos)
      << m;
  for (const char* d : {"Corva_negotiator", "Corva_startd", "Corva_resource_mgr"})
    EXPECT_NE(fake(d).find(" 15\n"), std::string::npos) << d;
}

TEST_F(MasterProgram, ReconfiguresRecyclesAndShutsDownOnSignals) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure();
  start({"-f"});
  const char* all[] = {"Corva_negotiator", "Corva_schedd", "Corva_startd", "Corva_resource_mgr"};
  for (const char* d : all) ASSERT_TRUE(started(d)) << d;

  kill(pid, SIGHUP);
  EXPECT_TRUE(log_has("Received SIGHUP. Rereading configuration files...\n"));
  for (const char* d : all)
    EXPECT_TRUE(eventually([&] { return fake(d).find(" 1\n") != std::string::npos; }, 30000)) << d;

  // The execution daemon is turned off: it is stopped and not restarted.
  // A restart would follow at once when the master reaps it (checked again
  // after the recycle below).
  configure("", false);
  kill(pid, SIGHUP);
  EXPECT_TRUE(eventually([&] { return fake("Corva_startd").find(" 15\n") != std::string::npos; }, 30000));
  const int old_startd = pids_of("Corva_startd").front();
  EXPECT_TRUE(
      eventually([&] { return access(("/proc/" + std::to_string(old_startd)).c_str(), F_OK) != 0; }, 30000))
      << "the master does not reap the execution daemon";
  EXPECT_EQ(pids_of("Corva_startd").size(), 1u);

  // A recycle restarts every daemon under the same master.
  kill(pid, SIGINT);
  EXPECT_TRUE(log_has("Received SIGINT. Killing and restarting all daemons...\n"));
  for (const char* d : {"Corva_negotiator", "Corva_schedd", "Corva_resource_mgr"})
    EXPECT_TRUE(started(d, 2)) << d;
  EXPECT_EQ(pids_of("Corva_startd").size(), 1u);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);

  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 0);
  for (const char* d : {"Corva_negotiator", "Corva_schedd", "Corva_resource_mgr"})
    EXPECT_EQ(count_of(fake(d), " 15\n"), 2) << d;
}

TEST_F(MasterProgram, MailsAnObituaryForADaemonThatExitsAndForwardsSigusr2) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure("PUBLISH_OBITUARIES = 1\nOBITUARY_LOG_LENGTH = 2\nRESTARTS_PER_HOUR = 5\n");
  std::ofstream(dir.file("schedd.log")) << "first\nsecond\nthird\n";
  start({"-f"});
  const char* all[] = {"Corva_negotiator", "Corva_schedd", "Corva_startd", "Corva_resource_mgr"};
  for (const char* d : all) ASSERT_TRUE(started(d)) << d;
  // The stand-in ends with status 0 on SIGTERM: an exit, not a kill.
  kill(pids_of("Corva_schedd")[0], SIGTERM);
  ASSERT_TRUE(started("Corva_schedd", 2));
  EXPECT_TRUE(log_has("\"Corva_schedd (configured as " + bin("schedd") + ")\" on \"" + host_name() +
                      "\" exited with status 0, attempting to restart.\n"));
  EXPECT_TRUE(eventually([&] { return mail().find("logfile *****") != std::string::npos; }, 30000));
  std::string m = mail();
  EXPECT_NE(
      m.find(
          "\"Corva_schedd (configured as " + bin("schedd") + ")\" on \"" + host_name() +
          "\" exited with status 0.\n\n***** The last 2 lines of the \"Corva_schedd\" logfile follow: "
          "*****\n\nsecond\nthird\n\n ***** End of the last 2 lines of the \"Corva_schedd\" logfile *****"),
      std::string::npos)
      << m;
  // Removed once the obituary is sent, before the restart waited for.
  struct stat st;
  EXPECT_NE(stat(dir.file("schedd.log.temp").c_str(), &st), 0);

  kill(pid, SIGUSR2);
  for (const char* d : all)
    EXPECT_TRUE(eventually([&] { return fake(d).find(" 12\n") != std::string::npos; }, 30000)) << d;
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 0);
}

// The master runs the product account's start-up file, ~/.cvrc, at start
// and on every reread of its configuration. The account is made for the
// test; cvrc is the file's text; out a directory anyone may write.
class StartUpFile : public MasterProgram {
 protected:
  void SetUp() override {
    MasterProgram::SetUp();
    if (!root()) GTEST_SKIP() << "accounts are made as root";
    user = "cvrm" + std::to_string(getpid());
    home = dir.file("home");
    out = dir.file("out");
    chmod(dir.path().c_str(), 0755);
    mkdir(home.c_str(), 0755);
    mkdir(out.c_str(), 0777);
    chmod(out.c_str(), 0777);
    ASSERT_TRUE(made = make_test_account(user, home, "/bin/false"));
    std::ofstream(dir.file("Corva.cfg"))
        << "CorvaUserid = " << user << "\nCorvaConfig = " << dir.file("cluster.cfg") << "\n";
    configure();
  }
  void TearDown() override {
    MasterProgram::TearDown();
    if (made) remove_test_account(user);
  }
  void start_with(const std::string& cvrc) {
    std::ofstream(home + "/.cvrc") << cvrc;
    chmod((home + "/.cvrc").c_str(), 0755);
    start({"-f"});
  }
  std::string user, home, out;
  bool made = false;
};

TEST_F(StartUpFile, RunsAsTheProductAccount) {
  start_with("#!/bin/sh\nid -u > " + out + "/uid\n");
  bool ran = eventually([&] { return !read_file(out + "/uid").empty(); }, 30000);
  // Signals are taken once the start-up is through.
  EXPECT_TRUE(started("Corva_resource_mgr"));
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 0);
  passwd* pw = getpwnam(user.c_str());
  ASSERT_TRUE(ran);
  EXPECT_EQ(read_file(out + "/uid"), pw ? std::to_string(pw->pw_uid) + "\n" : "?");
}

// A reread runs on a thread of the master's, and the framework's threads
// block SIGCHLD: the file, a program that does not reset its mask as a shell
// does, still starts with no signal blocked.
TEST_F(StartUpFile, RunsWithNoSignalBlockedOnAReread) {
  std::string blocked = out + "/blocked";
  start_with("#!/usr/bin/env -S sed -n -e /^SigBlk/w" + blocked + " /proc/self/status\n");
  ASSERT_TRUE(eventually([&] { return !read_file(blocked).empty(); }, 30000)) << "the file did not run";
  ASSERT_TRUE(all_started());
  unlink(blocked.c_str());
  kill(pid, SIGHUP);
  EXPECT_TRUE(eventually([&] { return !read_file(blocked).empty(); }, 30000)) << "the file did not run again";
  EXPECT_EQ(read_file(blocked), "SigBlk:\t0000000000000000\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(MasterProgram, APortInUseRefusesTheStart) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure();
  retry_taken_ports = false;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A connection of an earlier test on the port may linger in TIME_WAIT:
  // the daemons bind through it, and so must the holder.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(ports["SCHEDD_STREAM_PORT"]));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_EQ(run({"-f"}), 1);
  close(fd);
  std::string out = output();
  EXPECT_NE(
      out.find("Corvane daemons are already running on this machine or the ports they require are already in "
               "use.\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\tCorva_schedd, port " + std::to_string(ports["SCHEDD_STREAM_PORT"]) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Corvane not started.\n"), std::string::npos) << out;
  EXPECT_TRUE(fake("Corva_schedd").empty());
}

TEST_F(MasterProgram, StartUpRefusals) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  struct Case {
    const char* what;
    std::string extra;
    bool with_log;
    mode_t comm_mode;
    int rc;
    std::string message;
  } cases[] = {
      {"no MASTER_LOG", "", false, 01777, 0, "MASTER_LOG not specified in config file.\n"},
      {"START_DAEMONS off", "START_DAEMONS = 0\n", true, 01777, 1,
       "START_DAEMONS flag was set to False.  Exiting.\n"},
      {"COMM not open to all", "", true, 0755, 1,
       "Access is not permitted for all users to the communication directory " + comm +
           " specified by the COMM configuration keyword. errno=13 [Permission denied]\n"},
  };
  for (const Case& c : cases) {
    configure(c.extra, true, c.with_log);
    chmod(comm.c_str(), c.comm_mode);
    EXPECT_EQ(run({"-f"}), c.rc) << c.what;
    EXPECT_NE(output().find(c.message), std::string::npos) << c.what << ": " << output();
    EXPECT_TRUE(fake("Corva_schedd").empty()) << c.what;
  }
  EXPECT_NE(mail().find("Corvane daemons cannot run on " + host_name() +
                        " with this communication directory access problem."),
            std::string::npos)
      << mail();
}

// A value warned about is one somebody wrote: keys left unset start
// without a word, keys given a value the master cannot use are named.
TEST_F(MasterProgram, WarnsOnlyAboutValuesThatWereGiven) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  const char* warnings[] = {
      "WARNING: Value specified for JOB_LIMIT_POLICY (0) is invalid\n",
      "WARNING: Value specified for JOB_ACCT_Q_POLICY (-1) is invalid\n",
      "WARNING: Value specified for CENTRAL_MANAGER_HEARTBEAT_INTERVAL\n",
      "WARNING: Value specified for RESOURCE_MANAGER_HEARTBEAT_INTERVAL\n",
      "WARNING: Value specified for FAILOVER_HEARTBEAT_INTERVAL\n",
      "WARNING: Value specified for CENTRAL_MANAGER_TIMEOUT (0) \n",
      "WARNING: Value specified for FAILOVER_HEARTBEAT_RETRIES (0) \n",
      "BIN not specified in config file; function may be lost.\n",
  };
  struct Case {
    const char* what;
    std::string extra;
    bool warned;
  } cases[] = {
      {"nothing set", "", false},
      {"invalid values given",
       "JOB_LIMIT_POLICY = 0\nJOB_ACCT_Q_POLICY = -1\nCENTRAL_MANAGER_HEARTBEAT_INTERVAL = 0\n"
       "CENTRAL_MANAGER_TIMEOUT = 0\nBIN =\n",
       true},
  };
  for (const Case& c : cases) {
    configure(c.extra);
    start({"-f"});
    ASSERT_TRUE(started("Corva_resource_mgr")) << c.what;
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(), 0) << c.what;
    std::string said = output() + read_file(log());
    for (const char* w : warnings)
      EXPECT_EQ(said.find(w) != std::string::npos, c.warned) << c.what << ": " << w << "\n" << said;
    unlink(log().c_str());
    unlink((comm + "/Corva_resource_mgr.fake").c_str());
  }
}

// The master says which restart limit it uses once its log is open, and
// again on every reread: an unset key has a default that restarts daemons.
TEST_F(MasterProgram, LogsTheRestartLimitInUseAtStartAndOnAReread) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  configure();
  start({"-f"});
  EXPECT_TRUE(log_has(
      "RESTARTS_PER_HOUR is not set: a managed daemon that dies is restarted up to 5 times an hour.\n"));
  // With the limit 0 below, a daemon that died of the SIGHUP would end the
  // master.
  ASSERT_TRUE(all_started());
  configure("RESTARTS_PER_HOUR = 0\n");
  kill(pid, SIGHUP);
  EXPECT_TRUE(log_has("RESTARTS_PER_HOUR = 0: the first death of a managed daemon ends the master.\n"));
  configure("RESTARTS_PER_HOUR = 200\n");
  kill(pid, SIGHUP);
  EXPECT_TRUE(
      log_has("RESTARTS_PER_HOUR = 120: a managed daemon that dies is restarted up to 120 times an hour.\n"));
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 0);
}

// The masters below this process (their own executable) that were started
// on the master configuration file config.
std::vector<pid_t> masters_on(const std::string& config) {
  std::vector<pid_t> out;
  for (pid_t p : descendants(getpid())) {
    std::string proc = "/proc/" + std::to_string(p);
    char exe[4096] = {0};
    ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    std::string env = read_file(proc + "/environ");
    if (n > 0 && std::string(exe, static_cast<size_t>(n)) == CVR_MASTER_BIN &&
        env.find(std::string("CORVA_CONFIG=") + config + '\0') != std::string::npos)
      out.push_back(p);
  }
  return out;
}

// Without -f the master detaches itself. The command's own process ends
// with 0 once the start-up checks have passed while the detached master
// runs on; a start that the checks refuse ends the command with the
// master's code. The detached master comes to this process (a subreaper),
// which ends and reaps it on every path.
TEST_F(MasterProgram, InTheBackgroundTheCommandEndsWithTheResultOfTheStart) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Reaper {
    std::string config;
    ~Reaper() {
      for (pid_t m : masters_on(config)) kill_tree(m);
      prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
  } reaper{dir.file("Corva.cfg")};
  struct Case {
    const char* what;
    std::string extra;
    int rc;
  } cases[] = {
      {"a start that passes", "", 0},
      {"START_DAEMONS off", "START_DAEMONS = 0\n", 1},
  };
  for (const Case& c : cases) {
    configure(c.extra);
    start({});
    EXPECT_EQ(exit_code(), c.rc) << c.what << ": " << output();
    if (c.rc != 0) {
      // The master itself ended with that code: nothing stays behind.
      EXPECT_TRUE(eventually([&] { return masters_on(reaper.config).empty(); }, 30000)) << c.what;
      continue;
    }
    ASSERT_TRUE(started("Corva_schedd")) << c.what;
    std::vector<pid_t> detached = masters_on(reaper.config);
    ASSERT_EQ(detached.size(), 1u) << c.what;
    EXPECT_EQ(process_tree::proc_stat(pids_of("Corva_schedd")[0]).ppid, detached[0]) << c.what;
    EXPECT_TRUE(log_has("Corva_schedd started, pid = ")) << c.what;
    kill(detached[0], SIGTERM);
    EXPECT_EQ(child_exit_code(detached[0], 60000), 0) << c.what;
  }
}

}  // namespace
