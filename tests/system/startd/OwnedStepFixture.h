// The execution daemon running serial steps of one task as their owner, a
// test account, with the real starter: for the system tests of what the
// daemon and its starters do to a running step. A suite names its account
// from its SetUpTestSuite (make_owner: the prefix and this process's pid,
// made with the system's account tools); the account lasts until the suite
// ends. The account is kept in static members, one suite's at a time, as
// the test runner runs the suites of a process one after another.
//
// SetUp skips the test unless it runs as root and fails it when the
// account could not be made; the step's initial directory (iwd()) is the
// owner's, and job.sh, written by the suite with write_job_script, is the
// program the step runs and the executable the scheduling daemon peer
// hands out. TearDown shows the logs of a failed test, ends the daemon
// with everything it started and kills every process of the account
// (programs whose starter ended first).
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "job/Credential.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "tests/system/startd/StartdFixture.h"
#include "util/testing/ProcessTree.h"
#include "util/testing/TestAccount.h"

namespace startd_test {

class OwnedStepProgram : public StartdProgram {
 protected:
  // job_name and dispatch_time are those of every step the suite sends.
  OwnedStepProgram(const std::string& job_name, int dispatch_time)
      : dispatch_time(dispatch_time), job_name_(job_name) {}

  // REQUIRES: called from the suite's SetUpTestSuite.
  static void make_owner(const std::string& prefix) {
    owner_name_ = prefix + std::to_string(getpid());
    account_ok_ = geteuid() == 0 && make_test_account(owner_name_);
  }
  static void TearDownTestSuite() {
    if (geteuid() == 0 && !owner_name_.empty()) remove_test_account(owner_name_);
    owner_name_.clear();
    account_ok_ = false;
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the step runs as its owner: needs root";
    ASSERT_TRUE(account_ok_) << "cannot make the test account";
    StartdProgram::SetUp();
    if (HasFatalFailure()) return;
    const passwd* pw = getpwnam(owner_name_.c_str());
    ASSERT_NE(pw, nullptr);
    owner_uid = pw->pw_uid;
    owner_gid = pw->pw_gid;
    // The owner makes the step's run directory and works in its own one.
    chmod(dir.path().c_str(), 0755);
    chmod(dir.file("execute").c_str(), 01777);
    mkdir(iwd().c_str(), 0700);
    ASSERT_EQ(chown(iwd().c_str(), owner_uid, owner_gid), 0);
    schedd.executable(dir.file("job.sh"));
  }
  void TearDown() override {
    show_logs_on_failure(true);
    StartdProgram::TearDown();
    // By the owner, an account of this test process alone: a pid the
    // program wrote may be another process's now.
    if (account_ok_) kill_user_processes(owner_uid);
  }
  // Whether SetUp ran to its end (neither skipped nor failed): a suite's
  // SetUp goes on only then.
  bool set_up() const { return !IsSkipped() && !HasFatalFailure(); }
  // The step's program: a shell script of body.
  void write_job_script(const std::string& body) {
    write_file(dir.file("job.sh"), "#!/bin/sh\n" + body);
    chmod(dir.file("job.sh").c_str(), 0755);
  }
  std::string iwd() const { return dir.file("home"); }
  // The pid a program wrote to job.pid in iwd(), or 0.
  int job_pid() { return atoi(read_file(iwd() + "/job.pid").c_str()); }
  // Sends, with the direct start order, a serial step sid (of job number)
  // of one task running job.sh as the owner, with the accounting flags
  // when they are not 0, and what adjust changes of the step; the
  // daemon's answer.
  int send_owned_step(const std::string& sid, int number, int acct_flags = 0,
                      const std::function<void(Step&)>& adjust = nullptr) {
    Job* j = make_job(sid, dispatch_time, "batch");
    j->number(number);
    j->name(string(job_name_.c_str()));
    j->stepType(Job::BATCH);
    auto* cred = new Credential;
    cred->userName(string(owner_name_.c_str()));
    cred->uid(owner_uid);
    cred->gid(owner_gid);
    j->credential(cred);
    Job::cursor_t c = nullptr;
    Step* s = j->getFirstJobStep(c);
    s->number(0);
    if (acct_flags) s->acctFlags(acct_flags);
    StepVars& v = s->stepVars();
    v.initial_dir = iwd().c_str();
    v.input_file = "/dev/null";
    v.output_file = "out.txt";
    v.error_file = "err.txt";
    v.shell = "/bin/sh";
    v.checkpoint(StepVars::CHECKPOINT_NO);
    auto* t = new Task;
    t->name(string("master"));
    t->taskType(Task::MASTER);
    t->numTasks(1);
    t->taskVars().executable(string(dir.file("job.sh").c_str()));
    auto* ti = new TaskInstance;
    ti->id(0);
    ti->machineName(local_host_name());
    t->addTaskInstance(ti);
    s->nodes().at(0)->addTask(t);
    if (adjust) adjust(*s);
    int answer = send_direct(j);
    j->rel_ref("startd test");
    return answer;
  }

  uid_t owner_uid = 0;
  gid_t owner_gid = 0;
  const int dispatch_time;

 private:
  static inline std::string owner_name_;
  static inline bool account_ok_ = false;
  const std::string job_name_;
};

}  // namespace startd_test
