// A step that its starter keeps rejecting, on the one-machine cluster: it is
// tried again up to the reject limit, then held through the central
// manager and its owner mailed, while a job behind it on the one starter
// slot runs to its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/system/cluster/ClusterFixture.h"

namespace {

class RejectLimit : public OneMachineCluster {
 protected:
  std::string extraConfig() const override { return "MAX_JOB_REJECT = 2\n"; }
};

// How often text stands in the file.
int occurrences(const std::string& path, const std::string& text) {
  std::string all = read_file(path);
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// The mail files of the spool that hold text.
std::vector<std::string> mails_with(const std::string& dir, const std::string& text) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("mail.", 0) == 0 && read_file(dir + "/" + name).find(text) != std::string::npos)
        out.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return out;
}

std::string job_id(const std::string& printed) {
  return printed.substr(0, printed.find('\n'));
}

TEST_F(RejectLimit, AStepRejectedUpToTheLimitIsHeldAndMailedWhileTheNextJobRuns) {
  // The owner cannot create its output file here.
  ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0755), 0);
  std::string printed;
  ASSERT_EQ(
      submit("#!/bin/sh\n#CORVA job_name = rejected\n#CORVA output = " + dir.file("locked/out") +
                 "\n#CORVA error = rejected.err\n#CORVA notification = complete\n#CORVA step\necho never\n",
             printed),
      0)
      << printed;
  std::string sid = job_id(printed) + ".0";
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = next\n#CORVA output = next.out\n#CORVA error = next.err\n"
                   "#CORVA step\necho \"next ran\"\n",
                   printed),
            0)
      << printed;
  std::string next = job_id(printed) + ".0";

  std::string held = "REJECT_STEP: Step " + sid + " is put in hold because it has been rejected 2 time(s).";
  ASSERT_TRUE(file_has(log("SCHEDD"), held, 60000)) << "the step was not held at the limit";
  EXPECT_EQ(occurrences(log("SCHEDD"), "REJECT_STEP: Step " + sid + " reject_count="), 2)
      << "one reject line per try";
  EXPECT_EQ(occurrences(log("NEGOTIATOR"), "NEGOTIATE: Step " + sid + " placed"), 2)
      << "placed once per try, not again after the limit";
  EXPECT_TRUE(file_has(log("NEGOTIATOR"), "HOLD: Step " + sid + " is held by the schedd on"))
      << "the central manager did not take the hold order";
  // The next job takes the slot between the two tries.
  std::string cm = read_file(log("NEGOTIATOR"));
  size_t next_placed = cm.find("NEGOTIATE: Step " + next + " placed");
  size_t retried =
      cm.find("NEGOTIATE: Step " + sid + " placed", cm.find("NEGOTIATE: Step " + sid + " placed") + 1);
  ASSERT_NE(next_placed, std::string::npos) << cm;
  EXPECT_LT(next_placed, retried) << "the rejected step went ahead of the next job";
  EXPECT_TRUE(file_has(log("NEGOTIATOR"), "Notice 10 for step " + next, 30000)) << "the next job did not end";
  EXPECT_TRUE(file_has(dir.file("home/next.out"), "next ran"));

  std::string verdict =
      "Step " + sid + " has been put on system hold because it has been rejected 2 time(s).";
  std::vector<std::string> mails;
  ASSERT_TRUE(eventually([&] { return !(mails = mails_with(dir.file("mail"), verdict)).empty(); }, 30000))
      << "no max-rejects mail:\n"
      << files_text(dir.file("mail"), "mail.");
  EXPECT_EQ(mails.size(), 1u);
  std::string& mail = mails[0];
  EXPECT_NE(read_file(mail).find("To: " + std::string(owner_name()) + "\n"), std::string::npos)
      << read_file(mail);
  struct stat st;
  ASSERT_EQ(stat(mail.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner_uid) << "the mail belongs to its recipient";
  EXPECT_EQ(st.st_gid, owner_gid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string seen;
  EXPECT_EQ(run_as_user(owner_uid, owner_gid, dir.file("home"), "/bin/cat", {mail}, {}, seen), 0);
  EXPECT_NE(seen.find(verdict), std::string::npos) << "the owner cannot read its mail: " << seen;
}

}  // namespace
