// The MPICH start-up: one spawner per task, all at once, with a stand-in
// spawner script in a private directory that shows what it was given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "MpichStart.h"

namespace {

// Splits the whole file into lines, from its start wherever the position stands. A last line
// without a newline counts too: find() gives npos there and substr() stops at the end of the text.
// "a\nb" gives two lines, an empty file none.
std::vector<std::string> lines_of(FILE* f) {
  std::string text;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

class MpichStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/cvlaunch-mpich-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The scripts go first, since rmdir removes only an empty directory. A script written twice is
    // listed twice, and its second unlink simply fails.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it can be run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    files_.push_back(path);
    return path;
  }
  struct Result {
    int rc;
    std::vector<std::string> out, err;
  };
  Result run(MpichRun r) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    r.out = out;
    r.err = err;
    // Braced initializers are evaluated from left to right, so the run is over before either file
    // is read.
    Result res{runMpichStart(r), lines_of(out), lines_of(err)};
    fclose(out);
    fclose(err);
    return res;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(MpichStartTest, EveryTaskGetsASpawnerWithItsHostIdAndQuotedWords) {
  MpichRun r;
  r.spawner = script("cvspawn", "echo \"$*\"");
  r.hosts = {"nodeA", "nodeB", "nodeA"};
  r.command = {"prog", "a b", "it's"};
  Result res = run(r);
  EXPECT_EQ(res.rc, 0);
  // The spawners run at the same time and their lines arrive in any order; sorting makes the
  // comparison stable.
  std::sort(res.out.begin(), res.out.end());
  EXPECT_EQ(res.out, (std::vector<std::string>{"nodeA CVLAUNCH_TASK_ID=0 'prog' 'a b' 'it'\\''s'",
                                               "nodeA CVLAUNCH_TASK_ID=2 'prog' 'a b' 'it'\\''s'",
                                               "nodeB CVLAUNCH_TASK_ID=1 'prog' 'a b' 'it'\\''s'"}));
  EXPECT_EQ(spawnerArgs("cvspawn", "h", 4, {"x"}), (std::vector<std::string>{"cvspawn", "h", "CVLAUNCH_TASK_ID=4", "'x'"}));
}

TEST_F(MpichStartTest, StdioUsesTheSpawnersStdioFormAndFailuresCount) {
  // The run names this script as its spawner but asks for stdio, so "cvspawn.stdio" beside it must
  // run instead. A line "plain" in the output would show that the wrong one did.
  script("cvspawn", "echo plain");
  struct Case {
    const char* name;
    std::string body;  // of cvspawn.stdio
    int rc;
    std::vector<std::string> out;  // sorted
  };
  // In the second row the spawner for nodeA exits 0 and the one for nodeB exits 3; the run's
  // result is 3.
  const Case cases[] = {
      {"relayed", "echo relayed $1", 0, {"relayed nodeA", "relayed nodeB"}},
      {"one spawner fails", "[ \"$1\" = nodeB ] && exit 3; exit 0", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MpichRun r;
    r.spawner = dir_ + "/cvspawn";
    r.stdio = true;
    r.hosts = {"nodeA", "nodeB"};
    r.command = {"prog"};
    script("cvspawn.stdio", c.body);
    Result res = run(r);
    EXPECT_EQ(res.rc, c.rc);
    std::sort(res.out.begin(), res.out.end());
    EXPECT_EQ(res.out, c.out);
  }
  MpichRun missing;
  missing.spawner = dir_ + "/no-such-spawner";
  missing.hosts = {"nodeA"};
  missing.command = {"prog"};
  Result res = run(missing);
  // 127 is also the shell's status for a command that is not found.
  EXPECT_EQ(res.rc, 127);
}

TEST_F(MpichStartTest, TheEndOfTheStepEndsTheSpawnersStillWaitingAndIsNoFailure) {
  MpichRun r;
  // exec: the spawner is the process that SIGTERM reaches.
  r.spawner = script("cvspawn", "exec sleep 600");
  r.hosts = {"nodeA", "nodeB"};
  r.command = {"prog"};
  int asked = 0;
  // Answers false three times and true from the fourth call on. The result must then be 0 although
  // the sleeping spawners were cut short; a run that waited for them would last 600 seconds.
  r.stopping = [&asked] { return ++asked > 3; };
  EXPECT_EQ(run(r).rc, 0);
}

}  // namespace
