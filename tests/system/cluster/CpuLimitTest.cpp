// CPU step limits and the step's usage on the one-machine cluster, with the
// limit and accounting passes every second or two: a CPU loop over its hard
// job_cpu_limit is ended by its starter on the node's order and ends
// removed; a soft limit signals the job (SIGXCPU) once and lets it finish;
// the CPU time of the job's children, waited for or still running when
// sampled, is the step's, and the starter's own time stays the starter's,
// in the owner's mail and in the step's history record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "job/Status.h"
#include "job/Step.h"
#include "tests/system/cluster/ClusterFixture.h"

namespace {

class CpuLimit : public OneMachineCluster {
 protected:
  std::string extraConfig() const override { return "JOB_ACCT_Q_POLICY = 2\nJOB_LIMIT_POLICY = 1\n"; }

  // Whether the central manager heard the step's end as notice (8: the
  // step was removed, 10: it completed).
  bool cm_heard(const std::string& sid, int notice) {
    return read_file(log("NEGOTIATOR")).find("Notice " + std::to_string(notice) + " for step " + sid) !=
           std::string::npos;
  }
  // The user seconds of the step's and of its starters' usage in the
  // step's history record: the final usage each machine reported, kept in
  // the step's status of that machine (the dispatch usages beside them are
  // the periodic accounting's, which a step without detailed accounting
  // does not get). records counts the records read (-1: no file); machines
  // is 0 while none of them is the step's.
  struct RecordUsage {
    int records = 0;
    int machines = 0;
    int64_t step_user = 0;
    int64_t starter_user = 0;
  };
  RecordUsage record_usage(const std::string& sid) {
    RecordUsage u;
    u.records = history_records([&](Job& j) {
      Job::cursor_t c = nullptr;
      for (Step* s = j.getFirstJobStep(c); s; s = j.getNextJobStep(c)) {
        if (sid != s->id().c_str()) continue;
        MachineAttrSet<Status>::cursor_t mc = nullptr;
        for (CvMachine* m = s->getFirstMachine(mc); m; m = s->getNextMachine(mc)) {
          Status* st = s->machines().attributeAt(mc);
          if (!st) continue;
          ++u.machines;
          u.step_user += st->stepUsage()._ru.ru_utime_sec;
          u.starter_user += st->starterUsage()._ru.ru_utime_sec;
        }
      }
    });
    return u;
  }
  std::string submitted_step(const std::string& text) {
    std::string printed;
    EXPECT_EQ(submit(text, printed), 0) << printed;
    return printed.substr(0, printed.find('\n')) + ".0";
  }
};

int occurrences(const std::string& all, const std::string& text) {
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// The seconds of a mail's time line ("<label>   D HH:MM:SS"), -1 without it.
int64_t mail_seconds(const std::string& mail, const std::string& label) {
  size_t at = mail.find(label);
  if (at == std::string::npos) return -1;
  int days = 0, h = 0, m = 0, s = 0;
  if (sscanf(mail.c_str() + at + label.size(), "%d %d:%d:%d", &days, &h, &m, &s) != 4) return -1;
  return ((days * 24 + h) * 60 + m) * 60 + s;
}

TEST_F(CpuLimit, ALoopOverItsHardLimitIsStoppedAndEndsRemoved) {
  std::string sid = submitted_step(
      "#!/bin/sh\n#CORVA job_name = spin\n#CORVA output = spin.out\n#CORVA error = spin.err\n"
      "#CORVA job_cpu_limit = 3\n#CORVA step\nwhile :; do :; done\n");
  ASSERT_TRUE(eventually([&] { return cm_heard(sid, 8); }, 90000)) << "the step was not removed";
  std::string startd = read_file(log("STARTD"));
  EXPECT_NE(startd.find("JOB_STATUS: Job " + sid + " Status = REMOVED"), std::string::npos);
  EXPECT_EQ(occurrences(startd, "exceeded the task cpu hard limit of 3\n"), 1) << startd;
  size_t at = startd.find("startd: Children of starter ");
  ASSERT_NE(at, std::string::npos);
  int starter = atoi(startd.c_str() + at + strlen("startd: Children of starter "));
  EXPECT_GT(starter, 0);
  EXPECT_TRUE(file_has(log("STARTER"), "Received JOB LIMIT command."));
  EXPECT_TRUE(eventually([&] { return kill(starter, 0) != 0; }, 30000)) << "the starter lives on";
  EXPECT_TRUE(eventually([&] { return !exists(dir.file("spool/job000001.jcf")); })) << "the job stays";
}

TEST_F(CpuLimit, ASoftLimitSignalsTheJobOnceAndLetsItFinish) {
  std::string sid = submitted_step(
      "#!/bin/bash\n#CORVA job_name = soft\n#CORVA output = soft.out\n#CORVA error = soft.err\n"
      "#CORVA job_cpu_limit = 100,2\n#CORVA step\n"
      "trap 'echo xcpu >> xcpu.log' XCPU\nwhile [ $SECONDS -lt 10 ]; do :; done\necho done > spun\n");
  ASSERT_TRUE(eventually([&] { return cm_heard(sid, 10); }, 90000)) << "the step did not complete";
  EXPECT_TRUE(exists(dir.file("home/spun"))) << "the job did not run to its end";
  EXPECT_EQ(occurrences(read_file(dir.file("home/xcpu.log")), "xcpu"), 1);
  std::string startd = read_file(log("STARTD"));
  EXPECT_EQ(occurrences(startd, "exceeded the task cpu soft limit of 2\n"), 1) << startd;
  EXPECT_EQ(occurrences(startd, "exceeded the task cpu hard limit"), 0);
}

// Children that spin 5 seconds of user time between them and are waited
// for, then one with a grandchild that still spins when the node samples
// the job.
TEST_F(CpuLimit, TheChildrensTimeIsTheStepsAndTheStartersStaysItsOwn) {
  std::string sid = submitted_step(
      "#!/bin/bash\n#CORVA job_name = usage\n#CORVA output = usage.out\n#CORVA error = usage.err\n"
      "#CORVA notification = complete\n#CORVA step\n"
      // Each spin burns its seconds of user time (100 ticks a second in
      // /proc/<pid>/stat), however busy the machine.
      "spin() { while :; do read -r s < /proc/$BASHPID/stat; t=${s##*) }; f=($t)\n"
      "  [ ${f[11]} -ge $(($1 * 100)) ] && break; i=0; while [ $i -lt 2000 ]; do i=$((i+1)); done; done; }\n"
      "spin 3 &\nspin 2 &\nwait\n"
      "( spin 3 & wait ) &\nwait\n");
  std::string mail;
  ASSERT_TRUE(eventually(
      [&] {
        mail = files_text(dir.file("mail"));
        return mail.find("Starter User Time:") != std::string::npos;
      },
      90000))
      << "no mail at the step's end: " << mail;
  // The central manager's notice travels on its own, after the mail as
  // well as before it.
  EXPECT_TRUE(eventually([&] { return cm_heard(sid, 10); }, 60000));
  EXPECT_GE(mail_seconds(mail, "Job Step User Time:"), 5) << mail;
  int64_t starter = mail_seconds(mail, "Starter User Time:");
  EXPECT_GE(starter, 0) << mail;
  EXPECT_LT(starter, 5) << mail;
  // The step's history record holds the same split.
  RecordUsage usage;
  ASSERT_TRUE(eventually([&] {
    usage = record_usage(sid);
    return usage.machines > 0;
  }, 60000)) << "no history record of " << sid << " among " << usage.records << " read from "
         << read_file(dir.file("spool/history")).size() << " bytes";
  EXPECT_GE(usage.step_user, 5);
  EXPECT_LT(usage.starter_user, 5);
}

}  // namespace
