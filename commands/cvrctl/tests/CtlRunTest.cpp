// cvrctl's per-host actions and configurator rounds against a recording
// world: the argument vectors handed to the programs (never a shell line
// made of outside input), the remote words' quoting, and that every failed
// child, refused request and bad host name counts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CtlRun.h"
#include "api/common/CtlParms.h"
#include "api/common/CtlWords.h"
#include "api/common/HostNames.h"
#include "util/Ref.h"

namespace {

using Argv = std::vector<std::string>;

class RecordingWorld : public CtlWorld {
 public:
  int run(const Argv& argv) override {
    runs.push_back(argv);
    for (const std::string& w : argv)
      if (failing.count(w)) return failing.at(w);
    return 0;
  }
  int send(CtlParms* parms, const std::string& host, bool* accepted) override {
    sends.push_back(host + ":" + std::to_string(parms->getType()));
    *accepted = !refusing.count(host);
    return unreachable.count(host) ? 0 : 1;
  }
  int registeredHosts(std::vector<std::string>& names) override {
    names = registered;
    return registered_answer;
  }
  bool machineObject(const std::string&) override { return true; }
  void pause() override { pauses++; }

  // A run holding one of these words ends with its code (-1: not started).
  std::map<std::string, int> failing;
  std::set<std::string> refusing, unreachable;
  std::vector<std::string> registered;
  int registered_answer = 0;
  std::vector<Argv> runs;
  std::vector<std::string> sends;
  int pauses = 0;
};

CtlSettings settings() {
  CtlSettings s;
  s.keyword = "recycle";
  s.rsh = "/opt/rsh";
  s.local_host = "here.example";
  s.master = "/opt/bin/Corva_master";
  s.configurator = "/opt/bin/Corva_configurator";
  s.bin_dir = "/opt/bin";
  s.lang = "en_US.UTF-8";
  return s;
}

TEST(CtlWords, RemoteWordsAreShellWordsAndLangIsChecked) {
  struct Case {
    std::string word, quoted;
  } words[] = {
      {"/opt/bin/cvrctl", "/opt/bin/cvrctl"},
      {"LANG=en_US.UTF-8", "LANG=en_US.UTF-8"},
      {"a b", "'a b'"},
      {"x;reboot", "'x;reboot'"},
      {"$(id)", "'$(id)'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
  };
  for (const Case& c : words) EXPECT_EQ(shell_word(c.word), c.quoted) << c.word;
  struct Lang {
    const char* value;
    std::string passed;
  } langs[] = {{"de_DE.UTF-8", "de_DE.UTF-8"},
               {"sr_RS@latin", "sr_RS@latin"},
               {nullptr, "C"},
               {"", "C"},
               {"C; rm -rf /", "C"},
               {"en US", "C"}};
  for (const Lang& l : langs) EXPECT_EQ(lang_value(l.value), l.passed) << (l.value ? l.value : "(unset)");
}

// The names that may be handed to the remote shell as its host: no option
// of its own (a leading '-', though every character is allowed), no word
// of a shell, at most 255 characters.
TEST(HostNames, AHostNameIsNoOptionNoShellWordAndNotTooLong) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"node1.example", true},
      {"Node-2", true},
      {"10.0.0.7", true},
      {"-lroot", false},
      {"-Fcfg", false},
      {"-", false},
      {"a_b", false},
      {"x;id", false},
      {"", false},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_host_name(c.name.c_str()), c.valid) << c.name;
  EXPECT_FALSE(valid_host_name(nullptr));
}

struct HostCase {
  const char* what;
  CtlType type;
  std::string host;
  bool silent;
  std::map<std::string, int> failing;
  Argv want;  // empty: nothing is run
  int errors;
  int pauses;
};

TEST(CtlRun, EachTypeRunsItsProgramHereOrThroughTheRemoteShell) {
  const std::vector<HostCase> cases = {
      {"a local start runs the master", BOOT, "here.example", false, {}, {"/opt/bin/Corva_master"}, 0, 0},
      {"a quiet drained start passes -q and -d",
       BOOTDRAINED,
       "HERE.example",
       true,
       {},
       {"/opt/bin/Corva_master", "-q", "-d"},
       0,
       0},
      {"a master that does not start counts",
       BOOT,
       "here.example",
       false,
       {{"/opt/bin/Corva_master", -1}},
       {"/opt/bin/Corva_master"},
       1,
       0},
      {"another host runs cvrctl there without the target options",
       BOOT,
       "there",
       false,
       {},
       {"/opt/rsh", "there", "-n", "/opt/bin/cvrctl", "start"},
       0,
       1},
      {"a remote start that fails counts and still pauses",
       BOOT,
       "there",
       true,
       {{"there", 255}},
       {"/opt/rsh", "there", "-n", "/opt/bin/cvrctl", "-q", "start"},
       1,
       1},
      {"version here", VERSION, "here.example", false, {}, {"/opt/bin/Corva_master", "-E"}, 0, 0},
      {"version there passes LANG",
       VERSION,
       "there",
       false,
       {},
       {"/opt/rsh", "there", "-n", "LANG=en_US.UTF-8", "/opt/bin/Corva_master", "-E"},
       0,
       0},
      {"a failed check counts",
       CKCONFIG,
       "there",
       false,
       {{"-c", 1}},
       {"/opt/rsh", "there", "-n", "LANG=en_US.UTF-8", "/opt/bin/Corva_master", "-c"},
       1,
       0},
      {"rmshm there has no -n",
       RMSHM,
       "there",
       false,
       {},
       {"/opt/rsh", "there", "/opt/bin/Corva_configurator", "-d"},
       0,
       0},
      {"rmshm here that cannot start counts",
       RMSHM,
       "here.example",
       false,
       {{"/opt/bin/Corva_configurator", -1}},
       {"/opt/bin/Corva_configurator", "-d"},
       1,
       0},
      {"a host name that is an option is never run", BOOT, "-oProxyCommand=x", false, {}, {}, 1, 0},
      {"a host name that is an option of the remote shell is never run",
       VERSION,
       "-lroot",
       false,
       {},
       {},
       1,
       0},
      {"a host name with a blank is never run", VERSION, "a b", false, {}, {}, 1, 0},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWorld w;
    w.failing = c.failing;
    CtlSettings s = settings();
    s.silent = c.silent;
    s.operands = {"start"};
    Ref<CtlParms> p(new CtlParms(CMD_FROM_USER), "test");
    p->setType(c.type);
    CtlRun run(w, s);
    int errors = run.doHost(p.get(), c.host);
    EXPECT_EQ(errors, c.errors);
    if (c.want.empty()) {
      EXPECT_TRUE(w.runs.empty());
    } else {
      ASSERT_EQ(w.runs.size(), 1u);
      EXPECT_EQ(w.runs[0], c.want);
    }
    EXPECT_EQ(w.pauses, c.pauses);
  }
}

TEST(CtlRun, ControlRequestsCountRefusalsAndUndeliveredOnes) {
  RecordingWorld w;
  w.refusing = {"b"};
  w.unreachable = {"c"};
  Ref<CtlParms> p(new CtlParms(CMD_FROM_USER), "test");
  p->setType(RECYCLE);
  CtlRun run(w, settings());
  EXPECT_EQ(run.doHost(p.get(), "a"), 0);
  EXPECT_EQ(run.doHost(p.get(), "b"), 1) << "refused";
  EXPECT_EQ(run.doHost(p.get(), "c"), 1) << "not delivered";
  EXPECT_EQ(w.sends, (std::vector<std::string>{"a:2", "b:2", "c:2"}));
  EXPECT_EQ(w.pauses, 3) << "a recycle pauses after every host";
  p->setType(DRAIN);
  EXPECT_EQ(run.doHost(p.get(), "a"), 0);
  EXPECT_EQ(w.pauses, 3) << "a drain does not";
  EXPECT_TRUE(w.runs.empty());
}

struct RoundCase {
  const char* what;
  CtlType type;
  bool global;
  std::vector<std::string> registered;
  int registered_answer;
  std::map<std::string, int> failing;
  std::vector<Argv> want;
  int result;
};

TEST(CtlRun, ConfiguratorRoundsReachEveryRegisteredHostAndTellFailures) {
  const Argv recycle_here{"/opt/bin/Corva_configurator", "-u", "recycle"};
  auto remote = [](const std::string& h, const std::string& what) {
    return Argv{"/opt/rsh", h, "-n", "/opt/bin/Corva_configurator", "-u", what};
  };
  const std::vector<RoundCase> cases = {
      {"the target host alone, here", RECYCLE, false, {"x"}, 1, {}, {recycle_here}, 0},
      {"the target host alone, elsewhere", SHUTDOWN, false, {}, 0, {}, {remote("h2", "stop")}, 0},
      {"every registered host in order, here locally",
       RECYCLE,
       true,
       {"h1", "here.example", "h3"},
       3,
       {},
       {remote("h1", "recycle"), recycle_here, remote("h3", "recycle")},
       0},
      {"one unreachable host fails the round, the others are still tried",
       REREAD_CONFIG,
       true,
       {"h1", "h2", "h3"},
       3,
       {{"h2", 255}},
       {remote("h1", "reconfig"), remote("h2", "reconfig"), remote("h3", "reconfig")},
       1},
      {"a failing local configurator fails the round",
       RECYCLE,
       true,
       {"here.example"},
       1,
       {{"/opt/bin/Corva_configurator", 2}},
       {recycle_here},
       1},
      {"rmshm removes the segments",
       RMSHM,
       true,
       {"h1"},
       1,
       {},
       {{"/opt/rsh", "h1", "-n", "/opt/bin/Corva_configurator", "-d"}},
       0},
      {"no registered host is no failure", RECYCLE, true, {}, 0, {}, {}, 0},
      {"unreadable registrations fail", RECYCLE, true, {}, -1, {}, {}, 1},
      {"a registered name that is no host name is skipped and fails",
       RECYCLE,
       true,
       {"h1;reboot", "h3"},
       2,
       {},
       {remote("h3", "recycle")},
       1},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWorld w;
    w.registered = c.registered;
    w.registered_answer = c.registered_answer;
    w.failing = c.failing;
    CtlRun run(w, settings());
    std::string target = c.type == SHUTDOWN ? "h2" : "here.example";
    EXPECT_EQ(run.reconfigureRegisteredHosts(c.type, c.global, target), c.result);
    EXPECT_EQ(w.runs, c.want);
    EXPECT_TRUE(w.sends.empty()) << "no control request on this path";
    EXPECT_EQ(w.pauses, 0) << "the rounds run without pauses";
  }
}

}  // namespace
