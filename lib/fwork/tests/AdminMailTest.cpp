// The administrators' mail as every daemon composes it: to each
// administrator of the cluster configuration, the way it says mail goes
// (here the mail spool), the log tail framed; nothing, and a clear line,
// without administrators.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AdminMail.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Each test gets its own cluster and spool directory; the settings reach the mail code through the
// global CvConfig and LocalMailer state, so both are set back afterwards.
class AdminMailTest : public testing::Test {
 protected:
  void SetUp() override {
    cluster = CvCluster::createNew();
    // An empty program together with a spool directory selects delivery as files.
    cluster->set_string(CV_VarMailProgram, "");
    cluster->set_string(CV_VarMailSpool, dir.path().c_str());
    CvConfig::set_this_cluster(cluster);
  }
  void TearDown() override {
    CvConfig::set_this_cluster(nullptr);
    LocalMailer::configure(nullptr, nullptr);
  }
  void administrators(std::vector<const char*> names) {
    Vector<string> list;
    for (const char* n : names) list.insert(string(n));
    cluster->set_strings(CV_VarAdministrators, list);
  }
  // The mails in the spool, each file's text.
  std::vector<std::string> mails() {
    // The log file of a test lies in the same directory as the spool, so only names starting with
    // "mail." count; an unreadable directory gives an empty list.
    std::vector<std::string> out;
    DIR* d = opendir(dir.path().c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("mail.", 0) == 0) out.push_back(read_file(dir.file(e->d_name)));
    closedir(d);
    return out;
  }

  TempDir dir;
  CvCluster* cluster = nullptr;
};

TEST_F(AdminMailTest, EveryAdministratorGetsTheBodyAndTheFramedLogTail) {
  administrators({"alice", "bob"});
  write_file(dir.file("daemon.log"), "one\ntwo\nthree\n");
  // Of the three log lines a tail of 2 keeps "two" and "three"; 0 means the mail went out.
  EXPECT_EQ(mail_administrators("Corvane Problem", "Something failed.\n", dir.file("daemon.log").c_str(), 2),
            0);
  std::vector<std::string> got = mails();
  ASSERT_EQ(got.size(), 2u) << "one for each administrator";
  std::string log = dir.file("daemon.log");
  for (const std::string& m : got)
    EXPECT_EQ(m,
              "To: alice, bob\nSubject: Corvane Problem\n\nSomething failed.\n"
              "\n***** The last 2 lines of the \"" +
                  log +
                  "\" logfile follow: *****\n\ntwo\nthree\n"
                  "\n***** End of the last 2 lines of the \"" +
                  log + "\" logfile *****\n");
}

TEST_F(AdminMailTest, WithoutAdministratorsNothingIsSentAndTheLogSaysSo) {
  CaptureLog log(D_ALWAYS);
  AdminMail mail("Corvane Reconfig Problem");
  // A body does not help: without a recipient send() answers -1 and leaves the spool empty.
  mail.append_line("body %d\n", 1);
  EXPECT_EQ(mail.send(), -1);
  EXPECT_TRUE(mails().empty());
  EXPECT_NE(log.text().find("no administrators to mail \"Corvane Reconfig Problem\" to."), std::string::npos)
      << log.text();
  // With no cluster set at all, the call must still return -1 instead of reaching for the
  // administrators' list.
  CvConfig::set_this_cluster(nullptr);
  EXPECT_EQ(mail_administrators("Corvane Problem", "x"), -1) << "nor without a configuration";
}

}  // namespace
