// The clean-up of a checkpoint/restart step's workload partitions: which
// commands each listed partition gets, and that the real run hands every
// name to the programs as one argument, in order, with no shell between.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KparCleanup.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

using Commands = std::vector<KparCleanup::Command>;

// Bare words stand in for program paths, so the first element of each planned command shows which
// program was picked.
KparCleanup::Programs names() {
  KparCleanup::Programs p;
  p.list = "list";
  p.stop = "stop";
  p.resume = "resume";
  p.kill = "kill";
  return p;
}

TEST(KparCleanupTest, EachPartitionGetsTheCommandsOfItsState) {
  const struct {
    const char* name;
    const char* listing;
    // Each command is a program followed by its arguments, so comparing the lists checks the
    // choice, the split into arguments and the order at once.
    Commands expected;
  } cases[] = {
      {"B is stopped whatever its job", "77-a:B\n12-b:B\n", {{"stop", "-F", "77-a"}, {"stop", "-F", "12-b"}}},
      {"F is resumed, then stopped", "12-x:F\n", {{"resume", "12-x"}, {"stop", "-F", "12-x"}}},
      {"P is killed", "12-x:P\n", {{"kill", "12-x"}}},
      {"A is stopped", "12-x:A\n", {{"stop", "-F", "12-x"}}},
      {"other states are left", "12-x:R\n12-y:\n12-z\n", {}},
      {"another job's partitions are left", "13-x:F\n123-x:P\n1-x:A\n", {}},
      {"the job is the name up to the first dash",
       "12-a-b:P\n12:A\n",
       {{"kill", "12-a-b"}, {"stop", "-F", "12"}}},
      {"the state is the second field only", "12-x:P:more\n12-y:PX\n", {{"kill", "12-x"}}},
      {"the last line needs no newline", "12-x:A", {{"stop", "-F", "12-x"}}},
      {"names are kept as they are", "12-it's $(x) a:P\n", {{"kill", "12-it's $(x) a"}}},
      {"lines in order",
       "12-a:P\n9-b:B\n12-c:F\n",
       {{"kill", "12-a"}, {"stop", "-F", "9-b"}, {"resume", "12-c"}, {"stop", "-F", "12-c"}}},
      {"nothing listed", "", {}},
  };
  // One object plans every row, so a listing must leave nothing behind for the next. The job is 12
  // throughout: 123-x and 1-x show that it is compared whole, not as a prefix, while 77-a:B is
  // stopped although its job is 77.
  KparCleanup k(names());
  for (const auto& c : cases) EXPECT_EQ(k.plan(c.listing, "12"), c.expected) << c.name;
}

TEST(KparCleanupTest, TheProgramsRunInOrderWithEachNameAsOneArgument) {
  TempDir dir("kpar");
  ASSERT_FALSE(dir.path().empty());
  // The scripts use this path unquoted, so it must hold no blanks or shell characters.
  std::string log = dir.file("calls");
  auto script = [&](const char* name, const std::string& body) {
    std::string path = dir.file(name);
    write_file(path, "#!/bin/sh\n" + body);
    // The execute bits let the file be started directly through its #! line.
    chmod(path.c_str(), 0755);
    return path;
  };
  // Each call is one line: the program, then every argument in brackets.
  std::string record = "printf '%s' \"$(basename \"$0\")\" >> " + log +
                       "\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> " + log + "; done\necho >> " + log +
                       "\n";
  KparCleanup::Programs p;
  // The call is recorded in the log, so only the final printf reaches standard output as the
  // listing. The second name holds a blank and a semicolon: a shell would split it there and
  // create the file "ran".
  p.list = script("lskpar",
                  record + "printf '5-a:F\\n5-b c;touch " + dir.file("ran") + ":P\\n6-x:B\\n6-y:A\\n'\n");
  p.stop = script("stopkpar", record);
  p.resume = script("resumekpar", record);
  p.kill = script("killkpar", record);
  KparCleanup(p).run("5");
  // The log is read as soon as run returns, so every program must have ended by then. For job 5,
  // 5-a:F gives two calls and 6-x:B one; 6-y:A gives none, as its job is 6.
  EXPECT_EQ(read_file(log),
            "lskpar [-c]\n"
            "resumekpar [5-a]\n"
            "stopkpar [-F] [5-a]\n"
            "killkpar [5-b c;touch " +
                dir.file("ran") +
                "]\n"
                "stopkpar [-F] [6-x]\n");
  struct stat st;
  EXPECT_NE(stat(dir.file("ran").c_str(), &st), 0) << "a partition name ran as a command";
}

TEST(KparCleanupTest, AMissingListerRunsNothing) {
  TempDir dir("kpar");
  ASSERT_FALSE(dir.path().empty());
  KparCleanup::Programs p;
  p.list = dir.file("missing");
  // These exist, so the lister is the only program that cannot start.
  p.stop = p.resume = p.kill = "/bin/false";
  KparCleanup(p).run("5");  // returns, nothing to wait for
  SUCCEED();
}

}  // namespace
