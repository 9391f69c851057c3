// The launcher's command line, its host file and its shell quoting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "HostFile.h"
#include "LaunchArgs.h"
#include "ShellQuote.h"

namespace {

// Calls the parser as main would. The program name is inserted before any pointer is taken,
// because the insertion moves the strings. words is this function's own copy, so the pointers in
// argv stay valid and writable during the call; the closing null is not counted in argc.
bool parse(std::vector<std::string> words, LaunchArgs& out, std::string& why) {
  words.insert(words.begin(), "cvlaunch");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return parseLaunchArgs(static_cast<int>(words.size()), argv.data(), out, why);
}

TEST(LaunchArgsTest, ModesIdsAndCommand) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    LaunchMode mode;
    std::vector<int> ids;
    std::vector<std::string> command;
    // The defaults from here on let a row stop after its command. Such a row still checks that the
    // spawner is "cvspawn", that stdio is off and that no job file was set.
    std::string spawner = "cvspawn";
    bool stdio = false;
    std::string job_file;
  };
  // Options end at the first word that is not one: in {"-m", "prog", "-S"} the -S belongs to the
  // program, and after "--" even "-x" is a command. The id list keeps its order (0,3,2) and is
  // refused for an empty, negative, repeated, non-numeric or too large entry. In a refused row
  // only the false counts; the mode and the lists after it are never compared.
  const Case cases[] = {
      {{"hostname"}, true, LaunchMode::Master, {}, {"hostname"}},
      {{"--", "-x", "a b"}, true, LaunchMode::Master, {}, {"-x", "a b"}},
      {{"--node", "0,3,2", "--", "prog", "--node"}, true, LaunchMode::Node, {0, 3, 2}, {"prog", "--node"}},
      {{"--node", "7", "--", "p"}, true, LaunchMode::Node, {7}, {"p"}},
      {{}, false, LaunchMode::Master, {}, {}},
      {{"--"}, false, LaunchMode::Master, {}, {}},
      {{"-z", "prog"}, false, LaunchMode::Master, {}, {}},
      {{"--node"}, false, LaunchMode::Node, {}, {}},
      {{"--node", "0,1", "prog"}, false, LaunchMode::Node, {}, {}},
      {{"--node", "0,1", "--"}, false, LaunchMode::Node, {}, {}},
      {{"--node", "0,,1", "--", "p"}, false, LaunchMode::Node, {}, {}},
      {{"--node", "0,-1", "--", "p"}, false, LaunchMode::Node, {}, {}},
      {{"--node", "1,1", "--", "p"}, false, LaunchMode::Node, {}, {}},
      {{"--node", "1x", "--", "p"}, false, LaunchMode::Node, {}, {}},
      {{"--node", "9999999999", "--", "p"}, false, LaunchMode::Node, {}, {}},
      {{"-m", "prog", "-S"}, true, LaunchMode::Mpich, {}, {"prog", "-S"}},
      {{"-m", "-S", "-s", "/x/cvspawn", "prog"}, true, LaunchMode::Mpich, {}, {"prog"}, "/x/cvspawn", true},
      {{"-m", "-s", "/x/cvspawn", "--", "-prog"}, true, LaunchMode::Mpich, {}, {"-prog"}, "/x/cvspawn"},
      {{"-m", "-s"}, false, LaunchMode::Mpich, {}, {}},
      {{"-m", "-s", "", "p"}, false, LaunchMode::Mpich, {}, {}},
      {{"-m", "-q", "p"}, false, LaunchMode::Mpich, {}, {}},
      {{"-m", "-S"}, false, LaunchMode::Mpich, {}, {}},
      {{"-i", "job.cmd", "prog", "x"}, true, LaunchMode::Interactive, {}, {"prog", "x"}, "cvspawn", false, "job.cmd"},
      {{"-i", "job.cmd", "--", "-p"}, true, LaunchMode::Interactive, {}, {"-p"}, "cvspawn", false, "job.cmd"},
      {{"-i", "job.cmd"}, false, LaunchMode::Interactive, {}, {}},
      {{"-i"}, false, LaunchMode::Interactive, {}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    LaunchArgs out;
    std::string why;
    // A wrong verdict ends the whole test, as the fields of out would mean nothing then; the trace
    // names the row by its words in brackets.
    ASSERT_EQ(parse(c.args, out, why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(out.mode, c.mode);
    EXPECT_EQ(out.task_ids, c.ids);
    EXPECT_EQ(out.command, c.command);
    EXPECT_EQ(out.spawner, c.spawner);
    EXPECT_EQ(out.stdio, c.stdio);
    EXPECT_EQ(out.job_file, c.job_file);
  }
}

TEST(LaunchArgsTest, TheIdListRoundTrips) {
  std::vector<int> ids;
  std::string why;
  // 4, 0, 12 is deliberately out of order: the list must come back as given, not sorted.
  ASSERT_TRUE(parseTaskIdList(taskIdList({4, 0, 12}), ids, why)) << why;
  EXPECT_EQ(ids, (std::vector<int>{4, 0, 12}));
}

TEST(HostFileTest, TasksAreGroupedByHostInFirstSeenOrder) {
  HostFile f;
  std::string why;
  ASSERT_TRUE(f.parse("nodeB\nnodeA\n nodeB \nnodeC\nnodeA\n", why)) << why;
  EXPECT_EQ(f.hosts(), (std::vector<std::string>{"nodeB", "nodeA", "nodeB", "nodeC", "nodeA"}));
  std::vector<NodeTasks> nodes = f.nodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].host, "nodeB");
  EXPECT_EQ(nodes[0].task_ids, (std::vector<int>{0, 2}));
  EXPECT_EQ(nodes[1].host, "nodeA");
  EXPECT_EQ(nodes[1].task_ids, (std::vector<int>{1, 4}));
  EXPECT_EQ(nodes[2].host, "nodeC");
  EXPECT_EQ(nodes[2].task_ids, (std::vector<int>{3}));
  // The same object is parsed again: one host, not six, shows that a parse replaces the earlier
  // hosts.
  ASSERT_TRUE(f.parse("last-without-newline", why));
  EXPECT_EQ(f.hosts().size(), 1u);
}

TEST(HostFileTest, AFileWithoutHostsOrWithABlankLineIsRefused) {
  // Nothing at all, an empty line between hosts, a line of blanks, and a lone newline. In the
  // second and third text "a" comes before the bad line, yet hosts() must be empty after the
  // refusal.
  for (const char* text : {"", "a\n\nb\n", "a\n  \n", "\n"}) {
    SCOPED_TRACE(text);
    HostFile f;
    std::string why;
    EXPECT_FALSE(f.parse(text, why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(f.hosts().empty());
  }
  HostFile f;
  std::string why;
  EXPECT_FALSE(f.read("/nonexistent/cvlaunch-hosts", why));
  EXPECT_NE(why.find("/nonexistent/cvlaunch-hosts"), std::string::npos);
}

// What /bin/sh -c makes of the quoted words: each printed on a line.
std::string through_shell(const std::vector<std::string>& words) {
  // printf repeats its format for each argument, so a word that the shell split in two would show
  // up as two lines.
  std::string script = "printf '%s\\n' " + shellCommand(words);
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without flushing the stdio buffers copied from
    // the test process, which would print their contents twice.
    _exit(127);
  }
  // While the parent still holds a write end, read() would never report the end of the output and
  // the loop below would not finish.
  close(p[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return got;
}

TEST(ShellQuoteTest, WordsComeBackFromTheShellUnchanged) {
  // Each word holds something the shell would otherwise act on: blanks, quotes, expansions, a
  // separator, a glob, backslashes.
  const std::vector<std::string> words = {"plain",  "a b",     "it's",   "$HOME",  "a;b",  "`id`",
                                          "\\n\\", "'", "\"x\"", "*", "--node", "$(echo x)"};
  std::string expect;
  for (const std::string& w : words) expect += w + "\n";
  EXPECT_EQ(through_shell(words), expect);
  // The quoted part is closed, a backslash-escaped quote follows, and a new quoted part opens:
  // 'it' then \' then 's'.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(through_shell({""}), "\n");
}

}  // namespace
