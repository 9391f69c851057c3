// The execution daemon's signals and its master's end, with a resource
// manager peer that keeps the machine records (StartdInfoTransaction 20)
// and shutdown notices (StartdShutdownCmd 27) it is sent, and starter
// stand-ins that run until they are signalled: SIGTERM shuts down in order
// (once, however often it comes), SIGINT and SIGQUIT end the daemon with 1,
// SIGHUP re-reads the configuration (the next record carries every field; a
// missing starter program ends the daemon; a prolog that cannot be run
// drains the node and is mailed), a daemon whose master is gone vacates its
// steps and shuts down, and pre-started starters that the daemon kills have
// their logs merged and their sockets removed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartdSignals : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    if (HasFatalFailure()) return;
    rm_port = rm.start();
    ASSERT_GT(rm_port, 0);
    mkdir(dir.file("mail").c_str(), 0755);
    // The stand-in tells its pid, then waits to be signalled: SIGTERM or
    // SIGTSTP (a vacate) ends it, SIGHUP is noted. A pre-started one (no
    // -s) first writes a private log and a command socket file of its
    // own, which it leaves behind when it ends.
    std::string script = "case \" $* \" in *\" -s \"*) echo $$ >> " + dir.file("starter.pids") + " ;;\n";
    script += "*) echo $$ >> " + dir.file("prestarter.pids") + "\n";
    script += "   echo \"idle starter $$\" > " + dir.file("starter.log") + ".$$\n";
    script += "   : > " + dir.path() + "/.$$_startd_sun ;;\nesac\n";
    script += "trap 'echo $$ >> " + dir.file("starter.hups") + "' HUP\n";
    script += "trap 'exit 0' TERM TSTP\n";
    script += "while :; do sleep 1; done\n";
    write_starter(script);
  }
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
    if (master > 0) {
      kill(master, SIGKILL);
      wait_child(master, nullptr, 10000);
    }
    for (const char* f : {"starter.pids", "prestarter.pids"})
      for (int p : pids_in(f)) kill(p, SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // The cluster configuration of these tests; extra is cluster-wide.
  void configure_signals(const std::string& extra = "", bool starter = true, bool release = true,
                         const std::string& machine = "") {
    configure("COMM = " + dir.path() + "\nRESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " +
                  std::to_string(rm_port) + "\nPOLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1000\n" +
                  "CORVA_ADMIN = root\nMAIL =\nMAIL_SPOOL = " + dir.file("mail") + "\n" +
                  "STARTER_LOG = " + dir.file("starter.log") + "\n" + extra +
                  (machine.empty() ? std::string()
                                   : std::string("[machine ") + local_host_name().c_str() + "]\n" + machine),
              starter, release);
  }
  // A step admitted here whose starter stand-in runs: its starter's pid.
  int started_step(int job_number) {
    std::string sid = std::string(local_host_name().c_str()) + "." + std::to_string(job_number) + ".0";
    // Counted before the step is sent: its starter may write its pid
    // before the send returns.
    size_t before = pids_in("starter.pids").size();
    Job* j = make_job(sid, 5000 + job_number, "batch");
    EXPECT_EQ(send_direct(j), 1);
    j->rel_ref("startd test");
    EXPECT_TRUE(eventually([&] { return pids_in("starter.pids").size() > before; }, 30000))
        << read_file(log());
    std::vector<int> now = pids_in("starter.pids");
    return now.empty() ? -1 : now.back();
  }
  // The whole text of every mail in the mail spool.
  std::string mails() {
    std::string all;
    if (DIR* d = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(d))
        if (!strncmp(e->d_name, "mail.", 5)) all += read_file(dir.file("mail") + "/" + e->d_name);
      closedir(d);
    }
    return all;
  }
  int logged(const std::string& text) { return count_lines(read_file(log()), text); }

  RecordPeer rm;
  int rm_port = 0;
  pid_t master = -1;
};

TEST_F(StartdSignals, SigtermShutsDownOnceTellsTheManagerAndEndsWithZero) {
  configure_signals();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  int starter = started_step(1);
  ASSERT_GT(starter, 0);
  ASSERT_TRUE(rm.waitForRecords(1, 60000));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(log_has("Corva_startd shutting down now."));
  // A second SIGTERM while the first shutdown runs starts nothing new.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(exit_code(90000), 0);
  EXPECT_EQ(logged("Received SIGTERM, killing child processes."), 2);
  EXPECT_EQ(logged("shutting down now."), 1);
  EXPECT_EQ(logged("Shutdown completed. Exiting now."), 1);
  EXPECT_TRUE(rm.waitForNotice(30000)) << "no shutdown notice reached the resource manager";
  EXPECT_EQ(rm.notices(), 1);
  EXPECT_TRUE(eventually([&] { return !alive(starter); }, 30000)) << "the step's starter stays";
}

TEST_F(StartdSignals, SigintAndSigquitEndTheDaemonWithOne) {
  struct Case {
    int sig;
    const char* logged;
  } cases[] = {{SIGINT, "Received SIGINT."}, {SIGQUIT, "SIGQUIT occurred, shutting down startd."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    configure_signals();
    ASSERT_TRUE(start_afresh()) << read_file(log());
    ASSERT_EQ(kill(pid, c.sig), 0);
    EXPECT_EQ(exit_code(30000), 1);
    EXPECT_TRUE(log_has(c.logged, 0));
    EXPECT_FALSE(log_has("Shutdown completed.", 0));
  }
}

TEST_F(StartdSignals, SighupRereadsTheConfigurationAndTheNextRecordCarriesEveryField) {
  configure_signals("", true, true, "MAX_STARTERS = 4\nPRESTARTED_STARTERS = 2\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  ASSERT_TRUE(rm.waitForRecords(1, 60000));
  ASSERT_TRUE(eventually([&] { return pids_in("prestarter.pids").size() == 2; }, 30000)) << read_file(log());
  int first = rm.sizes()[0];

  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(log_has("SIGHUP occurred."));
  EXPECT_TRUE(log_has("Rereading configuration files."));
  // The forced pass sends a record, as whole as the first one.
  ASSERT_TRUE(rm.waitForRecords(2, 60000)) << read_file(log());
  int after = rm.sizes()[1];
  EXPECT_GE(after * 10, first * 9) << "first " << first << " bytes, after SIGHUP " << after;
  // The pre-started starters are told and kept.
  EXPECT_TRUE(eventually(
      [&] {
        std::vector<int> hups = pids_in("starter.hups");
        std::vector<int> ready = pids_in("prestarter.pids");
        return std::all_of(ready.begin(), ready.end(),
                           [&](int p) { return std::count(hups.begin(), hups.end(), p) == 1; });
      },
      30000))
      << read_file(dir.file("starter.hups"));
  EXPECT_EQ(pids_in("prestarter.pids").size(), 2u);
  for (int p : pids_in("prestarter.pids")) EXPECT_TRUE(alive(p)) << p;
  EXPECT_FALSE(ended(pid)) << "the daemon ended";
}

TEST_F(StartdSignals, AReconfigurationWithoutStarterOrReleaseDirectoryEndsWithOne) {
  struct Case {
    const char* name;
    bool starter, release;
    const char* logged;
  } cases[] = {{"no starter program", false, true, "No Starter executable specified in config file, aborting"},
               {"no release directory", true, false, "RELEASEDIR not specified in config file, aborting"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure_signals();
    ASSERT_TRUE(start_afresh()) << read_file(log());
    // A key left out keeps what the last reading gave it: the new reading
    // names none.
    configure_signals(c.starter ? "RELEASEDIR =\n" : "STARTER =\n", c.starter, c.release);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    EXPECT_EQ(exit_code(30000), 1) << read_file(log());
    EXPECT_TRUE(log_has(c.logged, 0));
  }
}

TEST_F(StartdSignals, AProgramThatCannotRunAnyMoreDrainsTheNodeAndIsMailed) {
  write_file(dir.file("prolog.sh"), "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* key;
    const char* kind;
    const char* logged;
  } cases[] = {{"JOB_PROLOG", "job_prolog", "Access error for prolog program, "},
               {"JOB_EPILOG", "job_epilog", "Access error for epilog program, "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    chmod(dir.file("prolog.sh").c_str(), 0755);
    std::string line = std::string(c.key) + " = " + dir.file("prolog.sh") + "\n";
    configure_signals(line);
    ASSERT_TRUE(start_afresh()) << read_file(log());
    std::string before = mails();

    chmod(dir.file("prolog.sh").c_str(), 0644);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    EXPECT_TRUE(log_has(std::string(c.logged) + dir.file("prolog.sh") + ". errno = 13: Permission denied, draining node."));
    EXPECT_TRUE(log_has("Got DRAIN command."));
    int earlier = count_lines(before, "Subject: Corvane Reconfig Problem");
    EXPECT_TRUE(
        eventually([&] { return count_lines(mails(), "Subject: Corvane Reconfig Problem") > earlier; }, 30000))
        << mails();
    EXPECT_NE(mails().find(std::string("Error accessing ") + c.kind + " file: \"" + dir.file("prolog.sh") + "\""),
              std::string::npos)
        << mails();
    EXPECT_FALSE(ended(pid)) << "the daemon ended";
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(90000), 0);
  }
}

TEST_F(StartdSignals, ADaemonWhoseMasterIsGoneVacatesItsStepsAndShutsDown) {
  // The test adopts the orphan, as a subreaper would: its new parent is not
  // pid 1, and it still counts as orphaned.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  configure_signals();
  // The master stand-in starts the daemon, tells its pid and waits.
  std::string script = std::string("CORVA_CONFIG=") + dir.file("Corva.cfg") + " " + CVR_STARTD_BIN + " -f -c " +
                       dir.path() + " 2>" + dir.file("startd.err") + " >" + dir.file("startd.out") + " &\necho $! > " +
                       dir.file("startd.pid") + "\nexec sleep 100000\n";
  master = fork();
  ASSERT_GE(master, 0);
  if (master == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(eventually([&] { return !read_file(dir.file("startd.pid")).empty(); }, 30000));
  pid = std::stoi(read_file(dir.file("startd.pid")));
  ASSERT_TRUE(running()) << read_file(log());
  int starter = started_step(1);
  ASSERT_GT(starter, 0);
  EXPECT_FALSE(log_has("has been orphaned", 3000)) << "a daemon whose master runs is not orphaned";

  ASSERT_EQ(kill(master, SIGKILL), 0);
  ASSERT_TRUE(wait_child(master, nullptr, 10000));
  master = -1;
  ASSERT_TRUE(log_has("Corva_startd has been orphaned! startd will shutdown."));
  EXPECT_TRUE(log_has("Called vacate_order() for step "));
  EXPECT_EQ(exit_code(90000), 0);
  EXPECT_EQ(logged("has been orphaned!"), 1);
  EXPECT_TRUE(log_has("Shutdown completed. Exiting now.", 0));
  EXPECT_TRUE(eventually([&] { return !alive(starter); }, 30000)) << "the step's starter stays";
}

TEST_F(StartdSignals, KilledPrestartedStartersHaveTheirLogsMergedAndSocketsRemoved) {
  configure_signals("", true, true, "MAX_STARTERS = 4\nPRESTARTED_STARTERS = 2\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  ASSERT_TRUE(eventually([&] { return pids_in("prestarter.pids").size() == 2; }, 30000)) << read_file(log());
  auto socket_of = [&](int p) { return dir.path() + "/." + std::to_string(p) + "_startd_sun"; };
  auto log_of = [&](int p) { return dir.file("starter.log") + "." + std::to_string(p); };
  for (int p : pids_in("prestarter.pids"))
    ASSERT_TRUE(eventually([&] { return access(socket_of(p).c_str(), F_OK) == 0; }, 30000)) << p;

  // One fewer wanted: the youngest is killed.
  configure_signals("", true, true, "MAX_STARTERS = 4\nPRESTARTED_STARTERS = 1\n");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(log_has("is killed.")) << read_file(log());
  std::smatch m;
  std::string text = read_file(log());
  ASSERT_TRUE(std::regex_search(text, m, std::regex("The excess pre started starter\\( Pid = (\\d+)\\) is killed\\.")));
  int killed = std::stoi(m[1].str());
  EXPECT_TRUE(eventually([&] { return !alive(killed); }, 30000));
  ASSERT_TRUE(file_has(dir.file("starter.log"), "idle starter " + std::to_string(killed), 30000))
      << "its log is not merged";
  EXPECT_TRUE(eventually([&] { return access(log_of(killed).c_str(), F_OK) != 0; }, 30000));
  EXPECT_TRUE(eventually([&] { return access(socket_of(killed).c_str(), F_OK) != 0; }, 30000))
      << "its socket stays";

  // A drain kills the other one too, with the same clean-up.
  int other = -1;
  for (int p : pids_in("prestarter.pids"))
    if (p != killed) other = p;
  ASSERT_GT(other, 0);
  write_file(dir.file("prolog.sh"), "#!/bin/sh\nexit 0\n");
  chmod(dir.file("prolog.sh").c_str(), 0644);
  configure_signals("JOB_PROLOG = " + dir.file("prolog.sh") + "\n", true, true,
                    "MAX_STARTERS = 4\nPRESTARTED_STARTERS = 1\n");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return !alive(other); }, 30000)) << "the drain leaves an idle starter";
  EXPECT_TRUE(file_has(dir.file("starter.log"), "idle starter " + std::to_string(other), 30000));
  EXPECT_TRUE(eventually([&] { return access(socket_of(other).c_str(), F_OK) != 0; }, 30000));
  EXPECT_EQ(pids_in("prestarter.pids").size(), 2u) << "a drained node starts none";
}

}  // namespace
