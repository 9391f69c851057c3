#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Argv.h"
#include "SpawnArgs.h"

namespace {

TEST(SpawnArgsTest, TheCommandLineIsReadAsARemoteShellReadsIt) {
  struct Case {
    std::vector<std::string> argv;
    SpawnArgs::Mode mode;
    int io_flag;
    SpawnArgs::Error error;
    std::string host;
    std::string command;
    bool kill;
  };
  const std::string long_word(8190, 'a');  // with its blank: 8191 bytes
  const Case cases[] = {
      {{"cvspawn", "-n", "-l", "user", "node7", "hostname"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       "hostname ",
       false},
      {{"/opt/bin/cvspawn.stdio", "node7", "-n", "cmd"},
       SpawnArgs::kTask,
       1,
       SpawnArgs::kNone,
       "node7",
       "cmd ",
       false},
      {{"cvspawn", "node7", "cmd", "-n"}, SpawnArgs::kTask, 0, SpawnArgs::kNone, "node7", "cmd -n ", false},
      // Four options fill the search: the next argument is the host.
      {{"cvspawn", "-n", "-q", "-x", "-n", "-q", "cmd"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "-q",
       "cmd ",
       false},
      {{"cvspawn", "-n", "-q", "-x", "-l", "u", "node7", "cmd"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       "cmd ",
       false},
      {{"cvspawn", "-n", "-n"}, SpawnArgs::kTask, 0, SpawnArgs::kTooFew, "", "", false},
      {{"cvspawn", "node7"}, SpawnArgs::kTask, 0, SpawnArgs::kTooFew, "", "", false},
      {{"cvspawn", "node7", "-z", "cmd"}, SpawnArgs::kTask, 0, SpawnArgs::kBadOption, "node7", "", false},
      {{"cvspawn", "node7", "-l"}, SpawnArgs::kTask, 0, SpawnArgs::kBadOption, "node7", "", false},
      // Only the command word is a kill.
      {{"cvspawn", "skill01", "hostname"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "skill01",
       "hostname ",
       false},
      {{"cvspawn", "node7", "-lkilluser", "hostname"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       "hostname ",
       false},
      {{"cvspawn", "node7", "echo", "kill"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       "echo kill ",
       false},
      {{"cvspawn", "node7", "killall", "x"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       "killall x ",
       false},
      {{"cvspawn", "node7", "kill", "-9", "1"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       "kill -9 1 ",
       true},
      {{"cvspawn", "-n", "node7", "/bin/kill", "1"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       "/bin/kill 1 ",
       true},
      // The sshd mode reads its host only and ignores the rest.
      {{"cvspawn.sshd", "node7", "-z", "whatever"},
       SpawnArgs::kSshd,
       0,
       SpawnArgs::kNone,
       "node7",
       "",
       false},
      {{"cvspawn.sshd"}, SpawnArgs::kSshd, 0, SpawnArgs::kTooFew, "", "", false},
      {{"cvspawn.sshd", "-n", "node7"}, SpawnArgs::kSshd, 0, SpawnArgs::kNone, "node7", "", false},
      {{"cvspawn.sshd", "-n"}, SpawnArgs::kSshd, 0, SpawnArgs::kTooFew, "", "", false},
      {{"cvspawnx", "node7", "cmd"}, SpawnArgs::kNoMode, 0, SpawnArgs::kBadName, "", "", false},
      {{"/usr/bin/cvspawn/", "node7", "cmd"}, SpawnArgs::kNoMode, 0, SpawnArgs::kBadName, "", "", false},
      // The command buffer holds 8191 bytes and the closing zero.
      {{"cvspawn", "node7", long_word},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kNone,
       "node7",
       long_word + " ",
       false},
      {{"cvspawn", "node7", long_word + "b"}, SpawnArgs::kTask, 0, SpawnArgs::kTooLong, "node7", "", false},
      {{"cvspawn", "node7", long_word.substr(0, 4000), long_word.substr(0, 4189), "c"},
       SpawnArgs::kTask,
       0,
       SpawnArgs::kTooLong,
       "node7",
       "",
       false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.argv) shown += (w.size() > 20 ? w.substr(0, 20) + "..." : w) + " ";
    SCOPED_TRACE(shown);
    Argv argv(c.argv);
    std::vector<std::string> before(c.argv);
    SpawnArgs a = SpawnArgs::parse(argv.argc(), argv.argv());
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.io_flag, c.io_flag);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.command, c.command);
    EXPECT_EQ(a.kill, c.kill);
    EXPECT_FALSE(a.version);
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(before[i], argv.argv()[i]) << "argv is not the caller's";
  }
}

TEST(SpawnArgsTest, VersionIsAskedByTheFirstArgumentInEveryMode) {
  for (const char* name : {"cvspawn", "cvspawn.stdio", "cvspawn.sshd"}) {
    Argv argv({name, "-v"});
    SpawnArgs a = SpawnArgs::parse(argv.argc(), argv.argv());
    EXPECT_TRUE(a.version) << name;
    EXPECT_EQ(a.error, SpawnArgs::kNone) << name;
  }
  Argv later({"cvspawn", "node7", "-v"});
  EXPECT_FALSE(SpawnArgs::parse(later.argc(), later.argv()).version);
}

TEST(SpawnArgsTest, RemoveArgShiftsTheRestAndIgnoresIndexesPastTheCount) {
  struct Case {
    int index;
    int count;
    int expect_count;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {1, 4, 3, {"a", "c", "d"}},      {3, 4, 3, {"a", "b", "c"}},       {4, 4, 4, {"a", "b", "c", "d"}},
      {7, 4, 4, {"a", "b", "c", "d"}}, {-1, 4, 4, {"a", "b", "c", "d"}}, {2, 3, 2, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Argv argv({"a", "b", "c", "d"});
    int count = c.count;
    SpawnArgs::remove_arg(c.index, &count, argv.argv());
    ASSERT_EQ(count, c.expect_count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(argv.argv()[i], c.expect[static_cast<size_t>(i)]);
  }
}

TEST(SpawnArgsTest, FindArgsLooksInsideEveryArgumentBelowTheCount) {
  Argv argv({"/bin/cvspawn", "skill01", "x"});
  EXPECT_TRUE(SpawnArgs::find_args("kill", argv.argc(), argv.argv()));
  EXPECT_TRUE(SpawnArgs::find_args("spawn", 1, argv.argv()));
  EXPECT_FALSE(SpawnArgs::find_args("x", 2, argv.argv()));
}

}  // namespace
