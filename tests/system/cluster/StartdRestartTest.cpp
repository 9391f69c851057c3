// The execution daemon killed (kill -9) on the one-machine cluster while a
// step is on it, and restarted by the master. With its starter killed too,
// the restarted daemon's ping finds no starter and a recovery starter ends
// the step, once: vacated when it ran, rejected when it was still pending
// (its prolog running), or, when the starter program cannot be run, vacated
// by the daemon itself; so too when the step's status file cannot be read
// back, whether nothing of it or only its first records are left. With the
// starter alive, the step carries on: the
// scheduling daemon hears it runs, cvrqueue keeps it running, and it ends
// with its own exit code and usage. As root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "config/CvMachine.h"
#include "job/Status.h"
#include "job/Step.h"
#include "net/LocalHost.h"
#include "spool/StatusFile.h"
#include "tests/system/cluster/ClusterFixture.h"

namespace {

int occurrences(const std::string& all, const std::string& text) {
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// Cuts the status file at path just after the first record id (the header,
// then id, length, data and a CRC per record, numbers big-endian): what came
// before stays readable, what came after is lost. False when there is no
// such record.
bool cut_after_record(const std::string& path, int id) {
  std::string bytes = read_file(path);
  auto word = [&](size_t at) {
    uint32_t v = 0;
    memcpy(&v, bytes.data() + at, 4);
    return ntohl(v);
  };
  for (size_t at = 8; at + 8 <= bytes.size();) {
    size_t end = at + 8 + word(at + 4) + 4;
    if (end > bytes.size()) return false;
    if (static_cast<int>(word(at)) == id) return truncate(path.c_str(), static_cast<off_t>(end)) == 0;
    at = end;
  }
  return false;
}

bool gone(pid_t pid) {
  process_tree::ProcStat st = process_tree::proc_stat(pid);
  return !st.ok || st.state == 'Z' || st.state == 'X';
}

class RestartedStartd : public OneMachineCluster {
 protected:
  std::string debugConfig() const override {
    return OneMachineCluster::debugConfig() + "SCHEDD_DEBUG = D_HIERARCHICAL\n";
  }

  // Submits the job command file text; the step id, "" on failure.
  std::string submitted_step(const std::string& text) {
    std::string printed;
    EXPECT_EQ(submit(text, printed), 0) << printed;
    return printed.empty() ? "" : printed.substr(0, printed.find('\n')) + ".0";
  }

  // The execution daemon's process and its step's starter, once both run.
  bool find_daemons(pid_t& startd, pid_t& starter) {
    return eventually(
        [&] {
          startd = daemon_below(master, CVR_STARTD_BIN);
          starter = startd > 0 ? daemon_below(startd, CVR_STARTER_BIN) : 0;
          return starter > 0;
        },
        60000);
  }

  // Kills the execution daemon (and, with kill_starter, the step's starter
  // before it, the daemon held stopped meanwhile so that it cannot see the
  // starter go); between the two, meanwhile runs. Answers once the master
  // has started a new daemon that listens.
  bool kill_startd(bool kill_starter, const std::function<void()>& meanwhile = nullptr) {
    pid_t startd = 0, starter = 0;
    if (!find_daemons(startd, starter)) {
      ADD_FAILURE() << "no execution daemon with a starter";
      return false;
    }
    if (kill_starter) {
      EXPECT_EQ(kill(startd, SIGSTOP), 0);
      EXPECT_TRUE(eventually([&] { return process_tree::proc_stat(startd).state == 'T'; }, 10000));
      EXPECT_EQ(kill(starter, SIGKILL), 0);
      EXPECT_TRUE(eventually([&] { return gone(starter); }, 10000)) << "the starter lives on";
    }
    if (meanwhile) meanwhile();
    EXPECT_EQ(kill(startd, SIGKILL), 0);
    return eventually(
        [&] {
          pid_t now = daemon_below(master, CVR_STARTD_BIN);
          return now > 0 && now != startd && listens(master, ports["STARTD_STREAM_PORT"]);
        },
        60000);
  }

  // The step's state in cvrqueue's raw listing ("R", "I", ...), "" when the
  // step is not listed.
  std::string queue_state(const std::string& sid) {
    std::string printed;
    cvrqueue({"-r", "%id", "%st"}, printed);
    size_t at = printed.find(sid + "@");
    if (at == std::string::npos) return "";
    size_t bang = printed.find('!', at);
    size_t end = printed.find_first_of("!\n", bang + 1);
    return bang == std::string::npos ? "" : printed.substr(bang + 1, end - bang - 1);
  }

  // The scheduling daemon's count of reports of state for the step.
  int schedd_heard(const std::string& sid, const char* state) {
    return occurrences(read_file(log("SCHEDD")),
                       std::string("STATUS_UPDATE: Received status(") + state + ") for step(" + sid + ")");
  }

  // The user seconds of the step's usage in its history record, summed
  // over its machines; -1 while there is no record of it.
  int64_t recorded_user_seconds(const std::string& sid) {
    int64_t seconds = -1;
    history_records([&](Job& j) {
      Job::cursor_t c = nullptr;
      for (Step* s = j.getFirstJobStep(c); s; s = j.getNextJobStep(c)) {
        if (sid != s->id().c_str()) continue;
        MachineAttrSet<Status>::cursor_t mc = nullptr;
        for (CvMachine* m = s->getFirstMachine(mc); m; m = s->getNextMachine(mc)) {
          if (Status* st = s->machines().attributeAt(mc))
            seconds = std::max<int64_t>(seconds, 0) + st->stepUsage()._ru.ru_utime_sec;
        }
      }
    });
    return seconds;
  }
};

// What is done to the step's status file while the daemon is down.
enum class Damage {
  none,
  // Text that is no status file written over it: nothing reads back.
  overwritten,
  // Cut after the records the daemon wrote when it took the step (the last
  // is the child list): the starter's pid and what followed it are lost,
  // and the rebuild stops at the pid, ahead of the dispatch time.
  cut,
};

// A step whose starter and execution daemon were killed, by what the
// recovery must make of it.
struct LostStarter {
  const char* name;
  Damage damage;
  // The step is still pending when the kill comes: the prolog is running.
  bool in_prolog;
  // The starter program cannot be run when the daemon comes back.
  bool no_starter_program;
  const char* startd_text;   // logged by the restarted daemon
  const char* starter_text;  // logged by the recovery starter ("": none runs)
  const char* end_state;     // the state the scheduling daemon is told
  const char* mail_text;     // in the owner's mail of the step's end ("": no such mail)
};

void PrintTo(const LostStarter& c, std::ostream* os) {
  *os << c.name;
}

class LostStarterCase : public RestartedStartd, public ::testing::WithParamInterface<LostStarter> {};

TEST_P(LostStarterCase, TheRestartedDaemonEndsTheStepOnce) {
  const LostStarter& c = GetParam();
  // Only the step's first prolog holds; a second one (the step started
  // again after it was vacated or rejected) ends at once.
  if (c.in_prolog)
    write_file(dir.file("prolog.sh"),
               "#!/bin/sh\n[ -f " + dir.file("log/prolog.held") + " ] && exit 0\ntouch " +
                   dir.file("log/prolog.held") +
                   "\ni=0\nwhile [ $i -lt 120 ]; do sleep 1; i=$((i+1)); done\nexit 0\n");
  // Only the step's first run waits; a run after a recovery ends at once.
  std::string sid = submitted_step(
      "#!/bin/sh\n#CORVA job_name = lost\n#CORVA output = lost.out\n#CORVA error = lost.err\n"
      "#CORVA notification = always\n#CORVA step\n"
      "[ -f first.ran ] && exit 0\ntouch first.ran\n"
      "i=0\nwhile [ ! -f release ] && [ $i -lt 120 ]; do sleep 1; i=$((i+1)); done\n");
  ASSERT_FALSE(sid.empty());
  const std::string started = c.in_prolog ? dir.file("log/prolog.held") : dir.file("home/first.ran");
  ASSERT_TRUE(eventually([&] { return exists(started); }, 60000)) << "the step did not start";
  const std::string status_file = dir.file("execute/job_status." + sid);
  ASSERT_TRUE(kill_startd(true, [&] {
    if (c.damage == Damage::overwritten) write_file(status_file, "not a status file\n");
    if (c.damage == Damage::cut) {
      EXPECT_TRUE(cut_after_record(status_file, StatusFile::CHILDREN_LIST));
    }
    if (!c.no_starter_program) return;
    std::string cfg = read_file(dir.file("cluster.cfg"));
    cfg = std::regex_replace(cfg, std::regex("\nSTARTER = [^\n]*"),
                             "\nSTARTER = " + dir.file("no-such-starter"));
    write_file(dir.file("cluster.cfg"), cfg);
  })) << "the execution daemon did not come back";

  const bool rebuilt = c.damage == Damage::none;
  EXPECT_TRUE(file_has(log("STARTD"),
                       "Step " + sid + (rebuilt ? " rebuilt from" : " could not be rebuilt from"), 60000))
      << read_file(log("STARTD"));
  if (rebuilt) {
    EXPECT_TRUE(file_has(log("STARTD"), "Step " + sid + ": Starting Corva_starter in recovery mode", 60000));
  }
  EXPECT_TRUE(file_has(log("STARTD"), std::string(c.startd_text) + sid, 60000)) << read_file(log("STARTD"));
  if (*c.starter_text) {
    EXPECT_TRUE(file_has(log("STARTER"), "Starter is running in recovery mode.", 60000))
        << read_file(log("STARTER"));
    EXPECT_TRUE(file_has(log("STARTER"), c.starter_text, 60000)) << read_file(log("STARTER"));
  }
  EXPECT_TRUE(eventually([&] { return schedd_heard(sid, c.end_state) > 0; }, 60000))
      << "the scheduling daemon did not hear " << c.end_state << "\n"
      << read_file(log("SCHEDD"));
  if (*c.mail_text) {
    EXPECT_TRUE(eventually(
        [&] { return files_text(dir.file("mail")).find(c.mail_text) != std::string::npos; }, 60000))
        << "no mail of the step's end: " << files_text(dir.file("mail"));
  }
  // What of the file still reads back names the dispatch the end is of;
  // with nothing left the report cannot.
  if (c.damage != Damage::none) {
    bool unknown = false;
    std::istringstream lines(read_file(log("SCHEDD")));
    for (std::string line; std::getline(lines, line);)
      unknown = unknown || (line.find("Received dispatch_time(UNKNOWN)") != std::string::npos &&
                            line.find("for step(" + sid + ")") != std::string::npos);
    EXPECT_EQ(unknown, c.damage == Damage::overwritten) << read_file(log("SCHEDD"));
  }
  // The scheduling daemon took the end: the step no longer runs, and the
  // node keeps its files until the step leaves.
  EXPECT_TRUE(eventually([&] { return queue_state(sid) != "R"; }, 60000)) << "the step stays running";
  EXPECT_EQ(read_file(log("STARTD")).find("does not recognize terminated job step " + sid), std::string::npos)
      << read_file(log("STARTD"));
  // The recovery starter runs the epilog and exits; its exit, or its
  // failure to start, starts no second recovery.
  if (*c.starter_text) {
    std::string text = read_file(log("STARTD"));
    const std::string key = "JOB_RECOVERY: Step " + sid + ": Starting in recover mode. Starter process id = ";
    size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    std::string recovery = std::to_string(atoi(text.c_str() + at + key.size()));
    EXPECT_TRUE(eventually(
        [&] {
          std::istringstream lines(read_file(log("STARTER")));
          for (std::string line; std::getline(lines, line);)
            if (line.find("[" + recovery + ":") != std::string::npos &&
                line.find(sid + " Epilog exited, termsig = 0") != std::string::npos)
              return true;
          return false;
        },
        60000))
        << "the recovery starter ran no epilog\n"
        << read_file(log("STARTER"));
    EXPECT_TRUE(file_has(log("STARTD"), "Starter " + recovery + " exited with status", 60000))
        << "the recovery starter stays";
  }
  EXPECT_EQ(
      occurrences(read_file(log("STARTD")), "Step " + sid + ": Starting Corva_starter in recovery mode"),
      rebuilt ? 1 : 0)
      << read_file(log("STARTD"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostStarterCase,
    ::testing::Values(
        LostStarter{
            "RunningStepIsVacated", Damage::none, false, false, "JOB_RECOVERY: Step ",
            "The Corva_starter process terminated before the job step completed. The job step is vacated.",
            "VACATED",
            "The Corva_starter process terminated before the job step completed. The job step is vacated."},
        LostStarter{
            "PendingStepIsRejected", Damage::none, true, false, "JOB_RECOVERY: Step ",
            "The Corva_starter process terminated before the job step completed. The job step is rejected.",
            "REJECTED", ""},
        LostStarter{"WithoutAStarterProgramTheDaemonVacatesIt", Damage::none, false, true,
                    "Can't spawn new Starter Process in recovery mode, Step ", "", "VACATED",
                    "Startd could not read Job Status File or reach the Starter."},
        LostStarter{"AnUnreadableStatusFileIsVacated", Damage::overwritten, false, false,
                    "The starter of step ", "", "VACATED",
                    "Startd could not read Job Status File or reach the Starter."},
        LostStarter{"APartlyReadableStatusFileIsVacated", Damage::cut, false, false, "The starter of step ",
                    "", "VACATED", "Startd could not read Job Status File or reach the Starter."}),
    [](const ::testing::TestParamInfo<LostStarter>& info) { return std::string(info.param.name); });

TEST_F(RestartedStartd, AStepWhoseStarterLivesOnRunsToItsOwnEnd) {
  std::string sid = submitted_step(
      "#!/bin/bash\n#CORVA job_name = carries\n#CORVA output = carries.out\n#CORVA error = carries.err\n"
      "#CORVA notification = complete\n#CORVA step\n"
      "touch started\ni=0\nwhile [ ! -f release ] && [ $i -lt 120 ]; do sleep 1; i=$((i+1)); done\n"
      // Three seconds of user time (300 ticks in /proc/<pid>/stat), however
      // busy the machine.
      "while :; do read -r s < /proc/$$/stat; t=${s##*) }; f=($t); [ ${f[11]} -ge 300 ] && break\n"
      "  i=0; while [ $i -lt 2000 ]; do i=$((i+1)); done; done\nexit 3\n");
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(eventually([&] { return exists(dir.file("home/started")); }, 60000))
      << "the step did not start";
  ASSERT_TRUE(eventually([&] { return schedd_heard(sid, "RUNNING") > 0; }, 60000))
      << read_file(log("SCHEDD"));
  ASSERT_TRUE(eventually([&] { return queue_state(sid) == "R"; }, 30000)) << queue_state(sid);
  int heard = schedd_heard(sid, "RUNNING");

  ASSERT_TRUE(kill_startd(false)) << "the execution daemon did not come back";
  EXPECT_TRUE(file_has(log("STARTD"), "Step " + sid + " rebuilt from", 60000)) << read_file(log("STARTD"));
  // The starter answered the ping: the step's status goes on again, and
  // nothing is recovered.
  EXPECT_TRUE(eventually([&] { return schedd_heard(sid, "RUNNING") > heard; }, 60000))
      << "the scheduling daemon was not told the step runs\n"
      << read_file(log("SCHEDD"));
  EXPECT_EQ(queue_state(sid), "R");

  write_file(dir.file("home/release"), "go\n");
  std::string mail;
  EXPECT_TRUE(eventually(
      [&] {
        mail = files_text(dir.file("mail"));
        return mail.find("exited normally and returned an exit code of 3.") != std::string::npos;
      },
      90000))
      << "no mail with the step's own exit code: " << mail;
  EXPECT_TRUE(eventually([&] { return queue_state(sid).empty(); }, 60000)) << "the step stays listed";
  int64_t user = -1;
  EXPECT_TRUE(eventually([&] { return (user = recorded_user_seconds(sid)) >= 0; }, 60000))
      << "no history record";
  EXPECT_GE(user, 2) << "the usage of the run is lost";
  EXPECT_EQ(read_file(log("STARTD")).find("recovery mode"), std::string::npos) << read_file(log("STARTD"));
}

}  // namespace
