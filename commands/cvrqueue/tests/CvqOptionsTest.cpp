// The two option passes of cvrqueue: what each command line selects, and the
// message and exit status of each refused one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvqGlobals.h"
#include "CvrQueueCommand.h"
#include "sdo/ProtocolVersion.h"

namespace {

// Runs both passes as the program does over "cvrqueue" and the words; keeps
// what they printed and answered (-1 = the run goes on).
struct Passes {
  CvqOptions o;
  int rc = -1;
  std::string printed;

  // The passes leave part of their result in globals, so these are reset first; otherwise a -W or
  // a job list from one case would still count in the next. The words come by value because the
  // program name is added to them and the passes get writable pointers into them.
  explicit Passes(std::vector<std::string> words) {
    W_option = 0;
    Cmd_Debug = 0;
    query_all_jobs = 1;
    Host_List = nullptr;
    Host_List_len = 0;
    words.insert(words.begin(), "cvrqueue");
    std::vector<char*> argv;
    // These pointers aim into the strings of words, so the program name has to be inserted before
    // this loop and words must not change after it.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Counted from words, not from argv, so the closing null is left out: "-S user" gives argc 3
    // and four entries in argv.
    int argc = static_cast<int>(words.size());
    testing::internal::CaptureStderr();
    rc = CvqFirstPass(argc, argv.data(), o);
    // The second pass runs only when the first left the run open; otherwise rc keeps the first
    // pass's exit status.
    if (rc == -1) rc = CvqSecondPass(argc, argv.data(), o);
    printed = testing::internal::GetCapturedStderr();
  }
  ~Passes() { CvqFreeOptions(o); }
};

struct Refused {
  std::vector<std::string> words;
  int rc;
  const char* message;  // a part of what is printed
  bool usage;           // whether the short usage follows
};

// In the "are not compatible" rows the option met last is named first: "-l -f %id" names -f and
// then -l, "-f %id -l" the reverse. Swapping words in a row therefore changes its message.
TEST(CvqOptions, RefusedCommandLinesPrintTheirMessageAndExitStatus) {
  // Each of the 33 formats is a name that is accepted elsewhere in these tests, so this refusal
  // does not come from an unknown name.
  std::vector<std::string> many_formats = {"-f"};
  for (int i = 0; i < 33; ++i) many_formats.push_back("%id");
  // The last rows narrow down -w with -h: one host and one step id are needed. "12" fails because
  // it names a job without a step, "a b" because it gives two hosts, and "12.0 12.1" because it
  // gives two steps.
  const Refused cases[] = {
      {{"-S", "bogus"}, 1, "cvrq: 2512-417 No valid job summary type was specified.", false},
      {{"-S"}, 1, "cvrq: 2512-417 No valid job summary type was specified.", false},
      {{"-l", "-f", "%id"}, 1, "cvrq: 2512-038 The -f option and the -l option are not compatible.\n", true},
      {{"-f", "%id", "-l"}, 1, "cvrq: 2512-038 The -l option and the -f option are not compatible.\n", true},
      {{"-m", "-r", "%id"}, 1, "cvrq: 2512-038 The -r option and the -m option are not compatible.\n", true},
      {{"-w", "-l"}, 1, "cvrq: 2512-038 The -l option and the -w option are not compatible.\n", true},
      {{"-S", "user", "-W"}, 1, "cvrq: 2512-038 The -W option and the -S option are not compatible.\n", true},
      {{"-S", "user", "-h", "a"},
       1,
       "cvrq: 2512-038 The -h option and the -S option are not compatible.\n",
       true},
      {{"-S", "user", "-j", "12"},
       1,
       "cvrq: 2512-038 The -j option and the -S option are not compatible.\n",
       true},
      {{"12", "-j", "13"}, 1, "cvrq: 2512-273 A job list can be specified only once.\n", true},
      {{"-u", "bob", "-j", "12"},
       1,
       "cvrq: 2512-274 A job list can not be specified when a user list",
       false},
      {{"12", "-u", "bob"}, 1, "cvrq: 2512-261 The -u option can not be used when a job list", true},
      {{"-j", "h.x.y"},
       1,
       "cvrq: 2512-275 An error was detected while processing the list of job names.\n",
       false},
      {{"-h"}, 1, "cvrq: 2512-250 No hostlist was specified.", true},
      {{"-u"}, 1, "cvrq: 2512-251 No userlist was specified.", true},
      {{"-f", "%nosuch"}, 1, "cvrq: 2512-271 An error was detected while processing the parameters", false},
      {{"-f"}, 1, "cvrq: 2512-271 An error was detected while processing the parameters", false},
      {many_formats, 1, "cvrq: 2512-271 An error was detected while processing the parameters", false},
      {{"-X", "a"}, 1, "Usage: cvrq", true},
      {{"-b"}, 1, "Usage: cvrq", true},
      {{"-h", "a", "-j", "12"},
       1,
       "cvrq: The -h option is compatible with a job list only when the -w option",
       true},
      {{"-w", "-h", "a"}, 1, "cvrq: 2512-278 A step id must be specified when the -w and -h options", true},
      {{"-w", "-h", "a", "b", "-j", "12.0"},
       1,
       "cvrq: 2512-279 The -w option only supports a single hostname.\n",
       true},
      {{"-w", "-h", "a", "-j", "12"}, 1, "cvrq: 2512-278 A step id must be specified", true},
      {{"-w", "-h", "a", "-j", "12.0", "12.1"},
       1,
       "cvrq: 2512-280 The combination of -w and -h only supports",
       true},
  };
  for (const Refused& c : cases) {
    std::string line;
    // The command line is rebuilt as text so that a failure shows which row it belongs to.
    for (const std::string& w : c.words) line += w + " ";
    Passes p(c.words);
    EXPECT_EQ(p.rc, c.rc) << line << "\n" << p.printed;
    EXPECT_NE(p.printed.find(c.message), std::string::npos) << line << "\n" << p.printed;
    // Compared both ways: a row marked false also fails when the usage does appear.
    EXPECT_EQ(p.printed.find("Usage: cvrq") != std::string::npos, c.usage) << line << "\n" << p.printed;
  }
}

TEST(CvqOptions, HelpRequestsPrintAndEndWell) {
  for (const char* w : {"-?", "-H", "-v"}) {
    Passes p({w});
    EXPECT_EQ(p.rc, 0) << w;
    EXPECT_NE(p.printed.find("cvrq"), std::string::npos) << w << "\n" << p.printed;
  }
  Passes help({"-H"});
  EXPECT_NE(help.printed.find("     %jn    Job Name\n"), std::string::npos) << help.printed;
  Passes version({"-v"});
  EXPECT_NE(version.printed.find("cvrq             "), std::string::npos) << version.printed;
  // The number comes from the constant, so a new protocol version needs no change here. The blanks
  // before it and the line end after it keep a longer number from matching.
  EXPECT_NE(version.printed.find("  " + std::to_string(CV_PROTOCOL_VERSION) + "\n"), std::string::npos)
      << version.printed;
}

TEST(CvqOptions, AcceptedCommandLinesSelectTheListingAndTheQuery) {
  {
    Passes p({});
    EXPECT_EQ(p.rc, -1) << p.printed;
    EXPECT_EQ(p.o.major, QRY_STD);
    EXPECT_EQ(p.o.minor, QRY_REGULAR);
    EXPECT_EQ(query_all_jobs, 1);
  }
  // The mixed case is deliberate input: the summary type has to be recognised whatever the case of
  // its letters.
  for (const char* kind : {"USER", "class", "Group", "total"}) {
    Passes p({"-S", kind});
    EXPECT_EQ(p.rc, -1) << kind << p.printed;
    EXPECT_EQ(p.o.major, QRY_SUMMARY) << kind;
  }
  // The temporary lives to the end of the whole statement, so minor is read before the destructor
  // frees the options.
  EXPECT_EQ(Passes({"-S", "USER"}).o.minor, QRY_USER);
  EXPECT_EQ(Passes({"-S", "total"}).o.minor, QRY_TOTAL);
  {
    // The format list ends at the next option: %id and %o are counted, while -W and -D still act
    // as options.
    Passes p({"-f", "%id", "%o", "-W", "-D"});
    EXPECT_EQ(p.rc, -1) << p.printed;
    EXPECT_EQ(p.o.major, QRY_FF);
    EXPECT_EQ(p.o.format_list_size, 2);
    EXPECT_EQ(W_option, 1);
    EXPECT_EQ(Cmd_Debug, 1);
  }
  {
    Passes p({"-m"});
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.o.major, QRY_LONG);
    EXPECT_EQ(p.o.m_flag, 1);
  }
  {
    // Words without an option form the job list, and the parts of the id sort them: "h.12" is host
    // and job and goes to joblist, "h.12.3" and "h.13.0" also have a step and go to steplist.
    Passes p({"h.12", "h.12.3", "h.13.0"});
    EXPECT_EQ(p.rc, -1) << p.printed;
    EXPECT_EQ(p.o.joblist_len, 1);
    EXPECT_EQ(p.o.steplist_len, 2);
    EXPECT_STREQ(p.o.joblist[0], "h.12");
    EXPECT_EQ(query_all_jobs, 0);
  }
  {
    Passes p({"-u", "bob", "ann"});
    EXPECT_EQ(p.rc, -1) << p.printed;
    EXPECT_EQ(p.o.userlist_len, 2);
    EXPECT_EQ(query_all_jobs, 0);
  }
  {
    // The accepted counterpart of the refused -w and -h rows: exactly one host and one step id.
    Passes p({"-w", "-h", "a", "-j", "a.12.0"});
    EXPECT_EQ(p.rc, -1) << p.printed;
    EXPECT_EQ(p.o.minor, QRY_QLMSTAT);
    EXPECT_EQ(Host_List_len, 1);
  }
}

}  // namespace
