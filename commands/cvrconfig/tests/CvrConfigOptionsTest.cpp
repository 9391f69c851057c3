// The command line of cvrconfig: conflicting options, the mode each line
// chooses with its argument list, and the lines refused with the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvrConfigOptions.h"
#include "util/testing/CaptureLog.h"

namespace {

using V = std::vector<std::string>;

// Only the beginning of the usage is compared, so the tests do not depend on the rest of its text.
constexpr char kUsageStart[] = "cvrconfig: Usage: cvrconfig -? | -H | -v | -i [-q]";

// Both option passes over "cvrconfig" and the words, as the program runs
// them; what they printed and answered.
struct Line {
  CvrConfigOptions o;
  int rc = 0;
  std::string printed;
  explicit Line(V words) {
    // The program name goes in before the pointers are taken, because an insertion moves the
    // strings.
    words.insert(words.begin(), "cvrconfig");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    CaptureLog log(D_ALWAYS);
    rc = CvrConfigOptions::first_pass(argc, argv.data());
    // The second pass runs only when the first lets the line go on, so rc comes from the pass that
    // ended it.
    if (rc == CvrConfigOptions::kGoOn) rc = o.read_options(argc, argv.data());
    printed = log.text();
  }
  // A line without arguments may leave a null list, which reads as an empty one.
  V args() const {
    V out;
    for (char** p = o.args(); p && *p; ++p) out.emplace_back(*p);
    return out;
  }
};

// The option named is the later of the two that clash: "-i -c" names -c, "-c -i" names -i. The
// message gives that option's whole list, not just the one it met, and the usage follows.
TEST(CvrConfigOptionsTest, ConflictingOptionsNameTheOptionAndItsList) {
  struct Case {
    V words;
    const char* option;
    const char* list;
  } cases[] = {
      {{"-i", "-c", "K=V"}, "-c", "-d, -i, -f, -a, -r"},
      {{"-c", "K=V", "-i"}, "-i", "-c, -d, -s, -a, -r"},
      {{"-a", "x", "-c", "K=V"}, "-c", "-d, -i, -f, -a, -r"},
      {{"-s", "-a", "x", "-d", "y"}, "-d", "-c, -i, -f, -a, -r"},
      {{"-d", "k", "-f", "x"}, "-f", "-c, -d, -r"},
      {{"-i", "-s"}, "-s", "-i, -t"},
      {{"-s", "-i"}, "-i", "-c, -d, -s, -a, -r"},
      {{"-t", "x", "-s"}, "-s", "-i, -t"},
      {{"-s", "-t", "x"}, "-t", "-c, -d, -s, -a, -r"},
      {{"-r", "x", "-a", "y"}, "-a", "-c, -i, -d, -r"},
      {{"-a", "y", "-r", "x"}, "-r", "-c, -i, -f, -d, -a"},
      {{"-i", "-f", "x", "-c", "K=1"}, "-c", "-d, -i, -f, -a, -r"},
  };
  for (const Case& c : cases) {
    Line r(c.words);
    std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.rc, 1) << what;
    std::string want = std::string("cvrconfig: 2512-039 The ") + c.option +
                       " option is not compatible with any of the following options: " + c.list + ".\n" +
                       kUsageStart;
    EXPECT_EQ(r.printed.find(want), 0u) << what << "\n" << r.printed;
  }
}

TEST(CvrConfigOptionsTest, EachLineChoosesItsModeAndArguments) {
  // The -c words are regrouped by strings_convert, hence the blank after the last item, as in
  // "CLASS=small ". The arguments of -d, -a, -r and -f come back as typed. Without -s, -c gives
  // mode 1 and -d mode 2; with it they give 3 and 4.
  struct Case {
    V words;
    int mode;
    V args;
  } cases[] = {
      {{"-i"}, 0, {}},
      {{"-i", "-q", "-f", "a.cfg", "b.cfg", "-t", "topo"}, 0, {"a.cfg", "b.cfg"}},
      {{"-c", "MAX_JOB", "=", "10", "CLASS=small"}, 1, {"MAX_JOB = 10", "CLASS=small "}},
      {{"-h", "n1", "n2", "-d", "MAX_STARTERS"}, 2, {"MAX_STARTERS"}},
      {{"-s", "-N", "-c", "class=big", "priority=1"}, 3, {"class=big", "priority=1 "}},
      {{"-s", "-d", "class"}, 4, {"class"}},
      {{"-s", "-a", "class=x"}, 5, {"class=x"}},
      {{"-s", "-r", "class=x"}, 6, {"class=x"}},
      {{"-s", "-a", "-f", "stanzas"}, 7, {"stanzas"}},
      // No operation: the program ends silently once the library is there.
      {{"-s"}, -1, {}},
      {{"-r", "class=x"}, -1, {}},
  };
  for (const Case& c : cases) {
    Line r(c.words);
    std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.rc, CvrConfigOptions::kGoOn) << what << "\n" << r.printed;
    EXPECT_EQ(r.o.mode, c.mode) << what;
    EXPECT_EQ(r.args(), c.args) << what;
    // An accepted line prints nothing, even when its mode is -1.
    EXPECT_EQ(r.printed, "") << what;
  }
  Line n({"-N", "-s", "-a", "class=x"});
  EXPECT_TRUE(n.o.no_reconfig);
  Line t({"-i", "-t", "topo"});
  EXPECT_EQ(t.o.topology, "topo");
}

// Covers missing operands, options that do not go together, and lists that strings_convert turns
// down. In "A B=1" the A is value text before the first key, and "=5" begins with the delimiter;
// both give null and so the usage. "-?" prints the same text but answers 1 instead of -1.
TEST(CvrConfigOptionsTest, LinesThatCannotRunPrintTheUsage) {
  struct Case {
    V words;
    int rc;
  } cases[] = {
      {{}, -1},
      {{"-q"}, -1},
      {{"-N"}, -1},
      {{"-x"}, -1},
      {{"stray"}, -1},
      {{"-c"}, -1},
      {{"-d"}, -1},
      {{"-h", "-d", "K"}, -1},
      {{"-h", "node1", "-i"}, -1},
      {{"-t", "x", "-c", "K=V"}, -1},
      {{"-s", "-a"}, -1},
      {{"-f", "x"}, -1},
      {{"-s", "-d", "class", "-h", "n1"}, -1},
      {{"-c", "A", "B=1"}, -1},
      {{"-c", "=5"}, -1},
      {{"-s", "-d", ""}, -1},
      {{"-?"}, 1},
  };
  for (const Case& c : cases) {
    Line r(c.words);
    std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.rc, c.rc) << what;
    EXPECT_EQ(r.printed.find(kUsageStart), 0u) << what << "\n" << r.printed;
  }
  // Kept out of the table because a message comes before the usage, so the usage is not at
  // position 0.
  Line two({"-s", "-a", "-f", "a", "b"});
  EXPECT_EQ(two.rc, 1);
  EXPECT_EQ(two.printed.find(std::string("the option -a -f can only accept one parameter.\n") + kUsageStart),
            0u)
      << two.printed;
}

// Both options answer 0. The help opens with the usage and is checked at two further places; for
// the version only the padded program name is compared, not what follows it.
TEST(CvrConfigOptionsTest, HelpAndVersionEndTheRun) {
  Line help({"-H"});
  EXPECT_EQ(help.rc, 0);
  EXPECT_EQ(help.printed.find(kUsageStart), 0u);
  EXPECT_NE(help.printed.find("\nOptions:\n\n-?  Provides a short usage message.\n"), std::string::npos)
      << help.printed;
  EXPECT_NE(help.printed.find("-a -f stanza_file\n            Add the new stanzas"), std::string::npos);
  Line version({"-v"});
  EXPECT_EQ(version.rc, 0);
  EXPECT_EQ(version.printed.find("cvrconfig        "), 0u) << version.printed;
}

}  // namespace
