// The end of a job at a running scheduling daemon: when its only step
// completes, the owner's mail lands in the mail spool with the program's
// exit, the job's spool files leave the spool, one history record is
// appended and the job leaves the daemon.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "history/JobHistoryFile.h"
#include "job/Rusage.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "thread/FileDesc.h"
#include "util/testing/Eventually.h"

namespace schedd_test {
namespace {

class JobEnd : public StartOrder {
 protected:
  std::string extraConfiguration() override {
    mkdir(dir.file("mail").c_str(), 0700);
    return "ACCT = A_ON\nMAIL =\nMAIL_SPOOL = " + dir.file("mail") + "\n";
  }
  // Submits a one-step job whose owner asks for mail always; answers its id
  // and sets its number.
  std::string submit_mailing_job(int& number) {
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
    Job::cursor_t cur = nullptr;
    Step* s = j->getFirstJobStep(cur);
    s->acctFlags(Step::ACCTING_ON);
    s->getStepVars().notification(StepVars::NOTIFY_ALWAYS);
    s->getNode(0)->tasks().at(0)->taskType(Task::MASTER);
    held.push_back(j);
    EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
    jobs[j->id().c_str()] = j;
    return j->id().c_str();
  }
  // The final report of the machine: the step completed with the wait
  // status and the starter's message about the program's exit.
  int report_end(const std::string& sid, const std::string& machine, int wait_status,
                 const std::string& message) {
    Status st;
    st.state(Status::STATE_COMPLETED);
    st.exitStatus(wait_status);
    st.setMessage(string(message.c_str()), Status::MSG_INFO);
    return report_final(sid, machine, st);
  }
  // CompleteJobCmd from the job's submitting program; answers the daemon's
  // answer (-99 none).
  int complete_job(const std::string& job, int submitted) {
    ScheddClient c(schedd_port);
    if (!c.ok()) return -99;
    string id(job.c_str());
    if (!c.command(CompleteJobCmd) || !c.stream().route(id) || !c.stream().route(submitted) ||
        !c.stream().endofrecord(1))
      return -99;
    int answer = -99;
    if (!c.readInt(answer)) return -99;
    return answer;
  }
  bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  int history_records(const std::string& path) {
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
    if (!fd) return -1;
    CvStream s(fd);
    int n = 0;
    while (Job* j = JobHistoryFile::readRecord(s)) {
      ++n;
      release_element(j);
    }
    return n;
  }
};

TEST_F(JobEnd, TheLastStepsEndMailsTheOwnerClearsTheSpoolAndWritesOneRecord) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  int number = -1;
  std::string job = submit_mailing_job(number);
  std::string sid = job + ".0";
  std::string jcf = dir.file("spool") + "/" + string::format("job%06d.jcf", number).c_str();
  std::string exe = dir.file("spool") + "/" + string::format("job%06d.ickpt.0", number).c_str();
  ASSERT_TRUE(exists(jcf)) << jcf;
  ASSERT_TRUE(exists(exe)) << exe;

  ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0, true), 99);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
  std::string exit_text =
      "Corva_starter: The program, " + dir.file("prog") + ", exited normally and returned an exit code of 1.";
  EXPECT_EQ(report_end(sid, kMachines[0], 1 << 8, exit_text), 1);

  ASSERT_TRUE(eventually([&] { return mails().size() == 1; }, 15000)) << "the owner's mail";
  std::string mail = mails()[0];
  EXPECT_EQ(mail.rfind("To: nobody\n", 0), 0u) << mail;
  EXPECT_NE(mail.find("Subject: systest\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\nCorvane Job Step: " + sid + "\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\tState for machine: " + kMachines[0] + "\n\t" + exit_text), std::string::npos)
      << mail;
  EXPECT_NE(mail.find("Completed at: "), std::string::npos) << mail;

  EXPECT_TRUE(eventually([&] { return !exists(jcf) && !exists(exe); }, 15000)) << "the job's spool files";
  EXPECT_TRUE(eventually([&] { return state_of(sid) == -1; }, 15000)) << "the job leaves the daemon";
  EXPECT_TRUE(eventually([&] { return history_records(dir.file("spool") + "/history") == 1; }, 15000));
  EXPECT_EQ(mails().size(), 1u) << "one mail only";
}

TEST_F(JobEnd, ACompletionRequestEndsAnIdleJobAsRemovedOnceItsTimeMatches) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  int number = -1;
  std::string job = submit_mailing_job(number);
  std::string sid = job + ".0";
  int submitted = static_cast<int>(jobs[job]->queueDate());
  EXPECT_EQ(complete_job(job + "9", 0), -1) << "no such job";
  EXPECT_EQ(complete_job(job, submitted + 1), -1) << "another submission";
  EXPECT_EQ(state_of(sid), Step::STATE_IDLE);

  EXPECT_EQ(complete_job(job, submitted), 0);
  EXPECT_TRUE(eventually([&] { return state_of(sid) == -1; }, 15000)) << "the job leaves the daemon";
  ASSERT_TRUE(eventually([&] { return mails().size() == 1; }, 15000)) << "the owner's mail";
  EXPECT_NE(mails()[0].find("Exited at: "), std::string::npos) << mails()[0];
  EXPECT_FALSE(exists(dir.file("spool") + "/" + string::format("job%06d.jcf", number).c_str()));
  EXPECT_EQ(complete_job(job, 0), -1) << "the job is gone";
}

}  // namespace
}  // namespace schedd_test
