/*
 * Sends mail through LocalMailer in its two forms, as spool files and through a mail program, and
 * checks exactly what comes out. Both forms work inside a temporary directory for each test: the
 * spool files land there, and a shell script standing in for the mail program records its
 * arguments and input there. LocalMailer::configure() sets state shared by all mailers, so a test
 * calls it before send() and the fixture resets it. The remaining tests cover ownership, refused
 * recipients, failed deliveries and the signal state of the started program.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/testing/FileText.h"
#include "fwork/LocalMailer.h"
#include "fwork/tests/ChildSignals.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TestAccount.h"

namespace {


bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A temporary directory for the spool or the stand-in mail program, removed
// with its files afterwards; the mailer's settings go back to the default.
class LocalMailerTest : public testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name into it.
    char tmpl[] = "/tmp/mailer-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    LocalMailer::configure(nullptr, nullptr);
    // rmdir fails on a directory that is not empty, so everything goes first, scripts and their
    // records included.
    for (const auto& f : entries(true)) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }

  // By default lists only finished mails, whose names start with "mail."; with all set, every file
  // except the two directory links.
  std::vector<std::string> entries(bool all = false) const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (all || n.rfind("mail.", 0) == 0) out.push_back(n);
    }
    closedir(d);
    return out;
  }

  // A stand-in mail program that records its arguments, one a line, and its
  // standard input, then exits with the given status.
  std::string fake_program(int status) {
    // The script writes argv as soon as it runs, so a missing argv file later proves that it was
    // never started.
    std::string path = dir_ + "/fake-mail";
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir_ << "/argv\"\n"
        << "cat > \"" << dir_ << "/stdin\"\n"
        << "exit " << status << "\n";
    // Closed before use, since Linux refuses to execute a file that is still open for writing.
    out.close();
    chmod(path.c_str(), 0700);
    return path;
  }

  std::string dir_;
};

}  // namespace

TEST_F(LocalMailerTest, SpoolFormWritesOnePrivateFilePerRecipient) {
  LocalMailer::configure("", dir_.c_str());
  LocalMailer m;
  m.initialize("alice, bob", "hosta", "Job hosta.12 ended");
  m.append_line("\nCorvane Job Step: %s\n", "hosta.12.0");
  m.append_line("%s", "Completed at: now\n");
  EXPECT_EQ(m.send(), 0);
  // A flag, not a count: it is 1 although two files were written.
  EXPECT_EQ(m.sent, 1);

  auto files = entries();
  ASSERT_EQ(files.size(), 2u) << "one file for each recipient";
  EXPECT_EQ(entries(true).size(), 2u) << "no temporary file is left behind";
  for (const auto& f : files) {
    std::string path = dir_ + "/" + f;
    EXPECT_EQ(read_file(path),
              "To: alice, bob\nFrom: hosta\nSubject: Job hosta.12 ended\n\n"
              "\nCorvane Job Step: hosta.12.0\nCompleted at: now\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  LocalMailer second;
  second.initialize("carol", "", "Another");
  second.append_line("x\n");
  EXPECT_EQ(second.send(), 0);
  ASSERT_EQ(entries().size(), 3u);
  for (const auto& f : entries()) {
    // Skips the two files of the first mail, which leaves the one for carol.
    if (f == files[0] || f == files[1]) continue;
    EXPECT_EQ(read_file(dir_ + "/" + f), "To: carol\nSubject: Another\n\nx\n") << "no From header when empty";
  }
}

// A recipient reads its own file: the file is its account's, and stays the
// daemon's only for a recipient that has no local account.
TEST_F(LocalMailerTest, SpoolFilesBelongToTheirRecipients) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  // The process id in the name keeps test runs at the same time from sharing an account.
  const std::string local = "cvrml" + std::to_string(getpid());
  ASSERT_TRUE(make_test_account(local));
  const passwd* pw = getpwnam(local.c_str());
  ASSERT_NE(pw, nullptr);
  // Copied at once, because a later account lookup may overwrite the record that getpwnam
  // returned.
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  LocalMailer::configure("", dir_.c_str());
  CaptureLog log(D_ALWAYS);
  LocalMailer m;
  m.initialize(string((local + " nosuchuser" + std::to_string(getpid())).c_str()), "hosta", "subject");
  m.append_line("body\n");
  EXPECT_EQ(m.send(), 0);
  // Removed before the checks, since a failing ASSERT would leave the test early; the numeric ids
  // are enough for what follows.
  remove_test_account(local);
  auto files = entries();
  ASSERT_EQ(files.size(), 2u);
  int owned = 0, kept = 0;
  for (const auto& f : files) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/" + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file must carry both the user and the group of the account.
    if (st.st_uid == uid && st.st_gid == gid) ++owned;
    if (st.st_uid == geteuid()) ++kept;
  }
  EXPECT_EQ(owned, 1) << "the local recipient's file is its own";
  EXPECT_EQ(kept, 1) << "the other recipient's file stays the daemon's";
  EXPECT_NE(log.text().find("nosuchuser" + std::to_string(getpid()) + " is not a local account"),
            std::string::npos)
      << log.text();
}

TEST_F(LocalMailerTest, ProgramFormPassesRecipientsAsSeparateArguments) {
  std::string program = fake_program(0);
  // The setting is split into words: the program, then -oi and --, after which the recipients
  // follow one by one.
  LocalMailer::configure((program + " -oi --").c_str(), nullptr);
  LocalMailer m;
  // Blanks and commas both separate recipients, and the header joins them again with a comma and a
  // space.
  m.initialize("alice bob@example.org,carol", "hosta", "Corvane Problem\n");
  m.append_line("Line %d\n", 1);
  EXPECT_EQ(m.send(), 0);
  EXPECT_EQ(m.sent, 1);
  EXPECT_EQ(read_file(dir_ + "/argv"), "-oi\n--\nalice\nbob@example.org\ncarol\n");
  // The subject's line end does not end the header block early.
  EXPECT_EQ(read_file(dir_ + "/stdin"),
            "To: alice, bob@example.org, carol\nFrom: hosta\nSubject: Corvane Problem\n\nLine 1\n");
}

TEST_F(LocalMailerTest, HeaderTextsCannotAddHeaders) {
  LocalMailer::configure("", dir_.c_str());
  LocalMailer m;
  m.initialize("alice", "hosta\nBcc: eve", "hi\r\nBcc: mallory@example.org");
  m.append_line("body\n");
  ASSERT_EQ(m.send(), 0);
  auto files = entries();
  ASSERT_EQ(files.size(), 1u);
  // Each line end character becomes one space, so \n leaves one and \r\n leaves two, and the Bcc
  // text stays inside its own header line.
  EXPECT_EQ(read_file(dir_ + "/" + files[0]),
            "To: alice\nFrom: hosta Bcc: eve\nSubject: hi  Bcc: mallory@example.org\n\nbody\n");
}

TEST_F(LocalMailerTest, UnsafeRecipientsAreRefusedAndNothingIsSent) {
  // One bad name refuses the whole mail: in "alice,-oQ/tmp" alice gets nothing either. The last
  // two entries contain no recipient at all.
  const char* hostile[] = {"-oQ/tmp", "alice,-oQ/tmp", "a;touch x", "$(id)", "a`id`",
                           "a|b",     "a<b",           "a'b",       "",      " , "};
  std::string program = fake_program(0);
  for (const char* to : hostile) {
    SCOPED_TRACE(to);
    // Both forms must refuse, although only the program form would pass the names to a command.
    for (bool spool : {false, true}) {
      LocalMailer::configure(spool ? "" : program.c_str(), dir_.c_str());
      CaptureLog log(D_ALWAYS);
      LocalMailer m;
      m.initialize(to, "hosta", "subject");
      m.append_line("body\n");
      EXPECT_EQ(m.send(), -1);
      EXPECT_EQ(m.sent, 0);
      EXPECT_FALSE(exists(dir_ + "/argv")) << "the program must not run";
      EXPECT_TRUE(entries().empty()) << "nothing may reach the spool";
      EXPECT_NE(log.text().find("LocalMailer: "), std::string::npos);
    }
  }
}

TEST_F(LocalMailerTest, FailuresToDeliverAreReported) {
  // A non-empty program selects the program form; with both texts empty there is no way to
  // deliver, which must also count as a failure.
  struct Case {
    const char* name;
    std::string program;
    std::string spool;
  } cases[] = {
      {"program exits non-zero", fake_program(3), ""},
      {"program missing", dir_ + "/no-such-program -oi", ""},
      {"spool directory missing", "", dir_ + "/no-such-dir"},
      {"no spool directory set", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalMailer::configure(c.program.c_str(), c.spool.c_str());
    CaptureLog log(D_ALWAYS);
    LocalMailer m;
    m.initialize("alice", "", "subject");
    m.append_line("body\n");
    // In the first case the program does run, and its exit status 3 alone turns the result into
    // -1.
    EXPECT_EQ(m.send(), -1);
    EXPECT_EQ(m.sent, 0);
    EXPECT_NE(log.text().find("LocalMailer: "), std::string::npos);
  }
}

TEST_F(LocalMailerTest, MailProgramStartsWithDefaultSignals) {
  std::string program = dir_ + "/signals-mail";
  {
    // The inner block closes the script before it is made executable and started.
    std::ofstream out(program);
    out << "#!/bin/sh\n" << kRecordSignals << " > \"" << dir_ << "/signals\"\n";
  }
  chmod(program.c_str(), 0700);
  LocalMailer::configure(program.c_str(), nullptr);
  {
    // Puts this thread into a daemon's signal state during send(); the block ends before the
    // checks, so they run with the old state restored.
    DaemonSignals daemon;
    LocalMailer m;
    m.initialize("alice", "", "subject");
    m.append_line("body\n");
    ASSERT_EQ(m.send(), 0);
  }
  std::string recorded = read_file(dir_ + "/signals");
  // Comparing with 0 also catches an empty record, for which recorded_signal() returns -1.
  EXPECT_EQ(recorded_signal(recorded, "SigIgn", SIGPIPE), 0) << recorded;
  EXPECT_EQ(recorded_signal(recorded, "SigBlk", SIGUSR2), 0) << recorded;
}
