// An execute-directory write error at the execution daemon: the node is
// drained and the administrators get one mail with the tail of the
// daemon's log; a second error drains again and mails nothing more. The
// error is a real one: a step id whose status file name is longer than a
// file name may be, so that the status file cannot be made.
#include <dirent.h>
#include <sys/stat.h>

#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartdIOError : public StartdProgram {
 protected:
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
  }
  std::vector<std::string> mails() {
    std::vector<std::string> all;
    if (DIR* m = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(m))
        if (!strncmp(e->d_name, "mail.", 5)) all.push_back(read_file(dir.file("mail") + "/" + e->d_name));
      closedir(m);
    }
    return all;
  }
  // Sends a start order for a step whose status file name is too long.
  void unwritable_step(int job_number) {
    std::string sid = std::string(local_host_name().c_str()) + "." + std::string(250, 'x') +
                      std::to_string(job_number) + ".0";
    Job* j = make_job(sid, 4000 + job_number, "batch");
    send_direct(j);
    j->rel_ref("startd test");
  }
};

TEST_F(StartdIOError, AWriteErrorDrainsTheNodeAndMailsTheLogTailOnce) {
  mkdir(dir.file("mail").c_str(), 0700);
  configure("CORVA_ADMIN = root\nMAIL =\nMAIL_SPOOL = " + dir.file("mail") + "\nOBITUARY_LOG_LENGTH = 8\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());

  unwritable_step(1);
  ASSERT_TRUE(log_has("Reporting file I/O error to administrators.\n"));
  ASSERT_TRUE(eventually([&] { return mails().size() == 1; }, 30000)) << "the administrators' mail";
  std::string mail = mails()[0];
  std::string machine = local_host_name().c_str();
  EXPECT_EQ(mail.rfind("To: root\n", 0), 0u) << mail;
  EXPECT_NE(mail.find("Subject: Corvane Problem"), std::string::npos) << mail;
  EXPECT_NE(mail.find("startd.log Error attempting to write a status file on \"" + machine + "\"\n"),
            std::string::npos)
      << mail;
  EXPECT_NE(mail.find("The Corva_startd daemon on \"" + machine + "\" is being drained.\n\n"),
            std::string::npos)
      << mail;
  const std::string head = "*** The last 8 lines of the \"startd.log\" logfile follow: ***\n\n";
  const std::string tail = "\n *** End of the last 8 lines of the \"startd.log\" logfile ***\n";
  size_t from = mail.find(head);
  size_t to = mail.find(tail);
  ASSERT_NE(from, std::string::npos) << mail;
  ASSERT_NE(to, std::string::npos) << mail;
  std::string lines = mail.substr(from + head.size(), to - from - head.size());
  EXPECT_EQ(count_lines(lines, "\n"), 8) << lines;
  EXPECT_NE(lines.find("Reporting file I/O error to administrators."), std::string::npos)
      << "the log's last lines:\n"
      << lines;

  ASSERT_TRUE(log_has("Got DRAIN command.\n")) << "the drain thread";
  // A drained node takes no step.
  std::string sid = machine + ".7.0";
  Job* j = make_job(sid, 4100, "batch");
  send_direct(j);
  j->rel_ref("startd test");
  EXPECT_TRUE(log_has("JOB_START: Machine is Drained. Job refused.\n"));

  unwritable_step(2);
  EXPECT_TRUE(eventually([&] { return count_lines(read_file(log()), "Got DRAIN command.\n") == 2; }, 30000))
      << "the second error drains again";
  EXPECT_EQ(count_lines(read_file(log()), "Reporting file I/O error to administrators.\n"), 1);
  EXPECT_EQ(mails().size(), 1u) << "one mail in the daemon's life";
  EXPECT_EQ(kill(pid, 0), 0) << "the daemon runs on";
}

}  // namespace
