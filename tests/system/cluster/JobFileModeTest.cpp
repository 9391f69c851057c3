// The submitter's umask on the one-machine cluster: the files a job's step
// makes (its output and error files and what the job itself writes) take
// the mode the umask of the user who ran cvsubmit leaves, belong to that
// user, and another user cannot write to them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/system/cluster/ClusterFixture.h"

namespace {

inline const char* other_name() {
  static const std::string n = "cvrcx" + std::to_string(getpid());
  return n.c_str();
}

class JobFileModes : public OneMachineCluster {
 protected:
  static void SetUpTestSuite() {
    OneMachineCluster::SetUpTestSuite();
    if (geteuid() != 0) return;
    other_ok = make_test_account(other_name());
  }
  static void TearDownTestSuite() {
    if (geteuid() == 0) remove_test_account(other_name());
    OneMachineCluster::TearDownTestSuite();
  }
  // Runs cvsubmit as the owner under the umask given (octal text).
  int submit_under(const char* mask, const std::string& text, std::string& printed) {
    write_file(dir.file("home/job.cmd"), text);
    if (chown(dir.file("home/job.cmd").c_str(), owner_uid, owner_gid) != 0) return -1;
    std::string command = std::string("umask ") + mask + " && exec " + CVR_CVSUBMIT_BIN + " job.cmd";
    return run_as_user(
        owner_uid, owner_gid, dir.file("home"), "/bin/sh", {"-c", command},
        {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"CORVA_MUNGE_SOCKET", getenv("CORVA_MUNGE_SOCKET")}},
        printed);
  }
  inline static bool other_ok = false;
};

TEST_F(JobFileModes, TheSubmittersUmaskGivesTheModeOfTheJobsFiles) {
  ASSERT_TRUE(other_ok);
  const passwd* other = getpwnam(other_name());
  ASSERT_NE(other, nullptr);
  uid_t other_uid = other->pw_uid;
  gid_t other_gid = other->pw_gid;
  const struct {
    const char* mask;
    mode_t mode;
  } cases[] = {{"022", 0644}, {"077", 0600}};
  for (const auto& c : cases) {
    std::string tag = c.mask;
    std::string out = "out" + tag, err = "err" + tag, made = "made" + tag;
    std::string printed;
    ASSERT_EQ(submit_under(c.mask,
                           "#!/bin/sh\n#CORVA output = " + out + "\n#CORVA error = " + err +
                               "\n#CORVA step\necho written > " + made + "\necho kept >&2\necho done\n",
                           printed),
              0)
        << printed;
    ASSERT_TRUE(file_has(dir.file("home/" + out), "done\n", 60000))
        << "umask " << tag << ": the job did not run";
    for (const std::string& name : {out, err, made}) {
      std::string path = dir.file("home/" + name);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, c.mode) << name << " under umask " << tag;
      EXPECT_EQ(st.st_uid, owner_uid) << name;
      std::string said;
      std::string append = "exec 2>/dev/null; echo intruder >> " + path;
      EXPECT_NE(run_as_user(other_uid, other_gid, "/", "/bin/sh", {"-c", append}, {}, said), 0)
          << name << " under umask " << tag << " takes another user's writes";
      EXPECT_EQ(read_file(path).find("intruder"), std::string::npos) << name;
    }
  }
}

}  // namespace
