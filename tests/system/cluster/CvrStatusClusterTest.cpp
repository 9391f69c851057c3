// cvrstatus as users run it on the one-machine cluster: the machine as the
// resource manager knows it (idle, running a job, its execution daemon
// down) in the standard, long, user and raw listings; the cluster and
// machine-group listings; and the answers when there is nothing to report.
// Every check re-runs the command until the resource manager has heard
// what the check expects, within a bound.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/LocalHost.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/cluster/ReleasedJob.h"
#include "tests/system/common/CapturedRun.h"
#include "tests/system/common/ListingRows.h"
#include "tests/system/common/ContinueOnExit.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"

namespace {


// The first line of text that begins with start, without its newline; ""
// when none.
std::string line_of(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

// The line after the first line of text that equals line exactly; "" when
// there is none.
std::string line_after(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);)
    if (l == line) return std::getline(lines, l) ? l : "";
  return "";
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += w + " ";
  return line;
}

// text left-adjusted in a column of width (never cut).
std::string left(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
std::string right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

class CvrStatusOnCluster : public OneMachineCluster {
 protected:
  // The scheduling daemon reports its queue to the resource manager every
  // few seconds, not every two minutes.
  std::string extraConfig() const override { return "SCHEDD_INTERVAL = 5\n"; }
  void SetUp() override {
    OneMachineCluster::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    host = local_host_name().c_str();
  }

  // Runs cvrstatus with the words as the job owner on the cluster's
  // configuration, with the variables of env added: its exit status, and
  // its standard output and error together in printed. The listing level
  // is the command's own unless env names one.
  int cvrstatus(const std::vector<std::string>& words, std::string& printed,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return run_owner_program(CVR_CVRSTATUS_BIN, "cvrstatus", words, printed, env);
  }
  int run_owner_program(const std::string& program, const char* argv0, const std::vector<std::string>& words,
                        std::string& printed, const std::vector<std::pair<std::string, std::string>>& env) {
    CapturedRun run;
    run.program = program;
    run.argv = {argv0};
    run.argv.insert(run.argv.end(), words.begin(), words.end());
    run.out = dir.file("command.out");
    run.set = {{"CORVA_CONFIG", dir.file("Corva.cfg")}};
    run.set.insert(run.set.end(), env.begin(), env.end());
    run.unset = {"CORVA_STATUS_LEVEL"};
    run.as_user = true;
    run.uid = owner_uid;
    run.gid = owner_gid;
    run.dir = dir.file("home");
    return run.run(printed);
  }

  // Runs cvrstatus until it ends well and ok holds for what it printed
  // (at most a minute): whether it did. printed keeps the last output.
  bool status_until(const std::vector<std::string>& words, std::string& printed,
                    const std::function<bool(const std::string&)>& ok, int ms = 60000) {
    return eventually([&] { return cvrstatus(words, printed) == 0 && ok(printed); }, ms);
  }

  // The machine's row of the standard listing.
  std::vector<std::string> machine_row(const std::string& listing) { return row_of(listing, host); }
  // Whether the standard listing's row shows the scheduling and execution
  // daemons in these (shortened) states.
  std::function<bool(const std::string&)> row_shows(const std::string& schedd, const std::string& startd) {
    return [this, schedd, startd](const std::string& listing) {
      std::vector<std::string> r = machine_row(listing);
      return r.size() >= 5 && r[1] == schedd && r[4] == startd;
    };
  }

  // Submits a job whose one step runs until the file release is created in
  // the owner's home (at most two minutes): the step id, "" on failure.
  std::string submit_held(const std::string& release) {
    std::string printed;
    int rc = submit(released_job_file(release), printed);
    EXPECT_EQ(rc, 0) << printed;
    return rc == 0 ? printed.substr(0, printed.find('\n')) + ".0" : "";
  }
  void release(const std::string& name) { write_file(dir.file("home/" + name), "go\n"); }

  // The daemons' states as the raw listing gives them, for failure messages.
  std::string raw_states() {
    std::string printed;
    cvrstatus({"-r", "%n", "%sca", "%scs", "%sta", "%sts", "%inq", "%act"}, printed);
    std::string lng;
    cvrstatus({"-l", "-L", "machine"}, lng);
    return "\nraw: " + printed + "long:\n" + lng;
  }

  std::string host;
};

// The header of the standard listing: each title left-adjusted in its
// column, one blank between columns; the name column is widened to the
// longest name.
std::string standard_header(size_t name_width) {
  struct Column {
    const char* title;
    size_t width;
  };
  const Column columns[] = {{"Schedd", 6}, {"InQ", 4}, {"Act", 3},  {"Startd", 6},
                            {"LdAvg", 5},  {"Idle", 4}, {"Arch", 9}, {"OpSys", 9}};
  std::string line = left("Name", name_width < 25 ? 25 : name_width);
  for (const Column& c : columns) line += " " + left(c.title, c.width);
  return line;
}

// Trailing blanks off: the listing's lines may end in the padding of the
// last column.
std::string trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

TEST_F(CvrStatusOnCluster, TheStandardListingShowsTheMachineIdleThenRunningAJob) {
  std::string printed;
  // The resource manager hears of both daemons of the machine.
  ASSERT_TRUE(status_until({"-L", "machine"}, printed, row_shows("Avail", "Idle"))) << printed;

  std::vector<std::string> lines;
  {
    std::istringstream in(printed);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  ASSERT_FALSE(lines.empty()) << printed;
  EXPECT_EQ(trimmed(lines[0]), trimmed(standard_header(host.size()))) << printed;
  // The cluster configures no architecture or system for its machine:
  // those columns are empty and the machine counts as of unknown
  // architecture.
  std::vector<std::string> row = machine_row(printed);
  ASSERT_EQ(row.size(), 7u) << printed;
  EXPECT_EQ(row[2], "0") << "InQ\n" << printed;
  EXPECT_EQ(row[3], "0") << "Act\n" << printed;

  // The summary: the machines by architecture, the total, the resource
  // manager, and the machine list's roll call: the machine is on it.
  struct Summary {
    std::string first;
    std::vector<std::string> words;
  };
  const Summary summaries[] = {
      {"Unknown", {"Unknown", "Arch", "1", "machines", "0", "jobs", "0", "running", "tasks"}},
      {"Total", {"Total", "Machines", "1", "machines", "0", "jobs", "0", "running", "tasks"}},
  };
  for (const Summary& s : summaries) EXPECT_EQ(row_of(printed, s.first), s.words) << printed;
  EXPECT_NE(printed.find("\n\nThe Resource Manager is defined on " + host + "\n\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("\nAll machines on the machine_list are present.\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("not on the machine_list"), std::string::npos) << printed;

  // The level from the environment gives the same listing without -L.
  std::string from_env;
  ASSERT_EQ(cvrstatus({}, from_env, {{"CORVA_STATUS_LEVEL", "MACHINE"}}), 0) << from_env;
  EXPECT_EQ(trimmed(from_env.substr(0, from_env.find('\n'))), trimmed(standard_header(host.size()))) << from_env;
  EXPECT_FALSE(machine_row(from_env).empty()) << from_env;

  // With a job running: the scheduling daemon's one step queued and active,
  // in the row and in the summary's jobs.
  std::string step = submit_held("release_a");
  ASSERT_FALSE(step.empty());
  ASSERT_TRUE(eventually([&] { return exists(dir.file("home/release_a.started")); }, 60000))
      << "the job did not start";
  EXPECT_TRUE(status_until({"-L", "machine"}, printed, [&](const std::string& listing) {
    std::vector<std::string> r = machine_row(listing);
    return r.size() >= 5 && r[2] == "1" && r[3] == "1";
  })) << printed << raw_states();
  EXPECT_EQ(machine_row(printed)[1], "Avail") << printed;
  for (const char* first : {"Unknown", "Total"}) {
    std::vector<std::string> r = row_of(printed, first);
    ASSERT_EQ(r.size(), 9u) << printed;
    EXPECT_EQ(r[4], "1") << "jobs\n" << printed;
  }

  release("release_a");
  EXPECT_TRUE(status_until(
      {"-L", "machine"}, printed,
      [&](const std::string& listing) {
        std::vector<std::string> r = machine_row(listing);
        return r.size() >= 5 && r[2] == "0" && r[3] == "0";
      }))
      << printed << raw_states();
}

// The execution daemon of the cluster's one machine runs one starter at a
// time: while its step runs the daemon is busy, with one running task, and
// idle again after it. Disabled: the execution daemon does not yet refresh
// its state, CPUs and starters in use before its reports; it keeps
// reporting the state it started with.
TEST_F(CvrStatusOnCluster, DISABLED_TheExecutionDaemonIsBusyWhileItsOneStarterRuns) {
  std::string printed;
  ASSERT_TRUE(status_until({"-L", "machine"}, printed, row_shows("Avail", "Idle"))) << printed;
  std::string step = submit_held("release_a");
  ASSERT_FALSE(step.empty());
  ASSERT_TRUE(eventually([&] { return exists(dir.file("home/release_a.started")); }, 60000))
      << "the job did not start";
  EXPECT_TRUE(status_until({"-L", "machine"}, printed, [&](const std::string& listing) {
    std::vector<std::string> r = machine_row(listing);
    return r.size() >= 5 && r[3] == "1" && r[4] == "Busy";
  })) << printed << raw_states();
  EXPECT_EQ(row_of(printed, "Total"),
            (std::vector<std::string>{"Total", "Machines", "1", "machines", "1", "jobs", "1", "running", "tasks"}))
      << printed;
  release("release_a");
  EXPECT_TRUE(status_until({"-L", "machine"}, printed, [&](const std::string& listing) {
    return row_shows("Avail", "Idle")(listing) && machine_row(listing)[2] == "0";
  })) << printed << raw_states();
}

TEST_F(CvrStatusOnCluster, LongUserAndRawListingsOfTheMachine) {
  std::string printed;
  ASSERT_TRUE(status_until({"-L", "machine"}, printed, row_shows("Avail", "Idle"))) << printed;

  // The long listing: a separator line, then one "key = value" line per
  // field.
  ASSERT_EQ(cvrstatus({"-l", "-L", "machine"}, printed), 0) << printed;
  EXPECT_EQ(printed.substr(0, 80), std::string(79, '=') + "\n") << printed;
  struct Field {
    const char* key;
    const char* value;  // null when any value will do
  };
  const Field fields[] = {
      {"Name", host.c_str()}, {"Machine", nullptr},  {"Arch", ""},          {"OpSys", ""},
      {"Cpus", nullptr},      {"State", "Idle"},     {"StartdAvail", "1"},  {"ScheddAvail", "1"},
      {"ScheddState", nullptr}, {"TotalJobs", "0"},  {"LoadAvg", nullptr},  {"Memory", nullptr},
      {"ConfigTimeStamp", nullptr}, {"TimeStamp", nullptr},
  };
  for (const Field& f : fields) {
    std::string line = line_of(printed, left(f.key, 20) + "= ");
    EXPECT_FALSE(line.empty()) << f.key << "\n" << printed;
    if (f.value) {
      EXPECT_EQ(line, left(f.key, 20) + "= " + f.value) << printed;
    }
  }

  // The raw listing: the values joined by "!", no header and no summary.
  ASSERT_EQ(cvrstatus({"-r", "%n", "%sca", "%scs"}, printed), 0) << printed;
  EXPECT_EQ(printed, host + "!1!Avail\n");

  // The user format: the titles of the categories, then the machine's values.
  ASSERT_EQ(cvrstatus({"-f", "%n", "%cpu"}, printed), 0) << printed;
  std::vector<std::vector<std::string>> all = rows(printed);
  ASSERT_GE(all.size(), 2u) << printed;
  EXPECT_EQ(all[0], (std::vector<std::string>{"Name", "Cpus"})) << printed;
  ASSERT_EQ(all[1].size(), 2u) << printed;
  EXPECT_EQ(all[1][0], host) << printed;
  EXPECT_EQ(all[1][1].find_first_not_of("0123456789"), std::string::npos) << printed;
  // Like the standard listing, the user format ends with the summary.
  EXPECT_NE(printed.find("\nTotal Machines"), std::string::npos) << printed;
}

TEST_F(CvrStatusOnCluster, TheClusterAndMachineGroupListings) {
  std::string printed;
  ASSERT_TRUE(status_until({"-L", "machine"}, printed, row_shows("Avail", "Idle"))) << printed;

  // The command's own level is the cluster's: the same listing as -L cluster.
  struct Level {
    std::vector<std::string> words;
  };
  for (const Level& l : {Level{{}}, Level{{"-L", "cluster"}}}) {
    ASSERT_EQ(cvrstatus(l.words, printed), 0) << joined(l.words) << "\n" << printed;
    struct Line {
      const char* start;
      std::string whole;
    };
    const Line lines[] = {
        {"Active ", "Active   " + right("1", 10) + "/1"},
        {"Schedd ", "Schedd   " + right("1", 10) + "/" + left("1", 10) + right("0", 10) + " job steps"},
        {"Startd ", "Startd   " + right("1", 10) + "/" + left("1", 10) + right("0", 10) + " running tasks"},
        {"RegionMgr ", "RegionMgr" + right("0", 10) + "/0"},
        {"The Resource Manager", "The Resource Manager is defined on " + host},
        {"Absent:", "Absent:   " + right("0", 10)},
    };
    for (const Line& want : lines)
      EXPECT_EQ(line_of(printed, want.start), want.whole) << joined(l.words) << "\n" << printed;
    // Under each state title its count: none down, suspended or drained.
    struct States {
      const char* daemon;
      std::vector<const char*> titles;
    };
    const States states[] = {{"Startd:", {"Down", "Suspend"}},
                             {"Schedd:", {"Down", "Drained", "Draining"}},
                             {"RegionMgr:", {"Down", "Alternate"}}};
    for (const States& st : states) {
      std::string titles = left(st.daemon, 10), counts(10, ' ');
      for (size_t i = 0; i < st.titles.size(); ++i) {
        titles += (i ? " " : "") + right(st.titles[i], 10);
        counts += (i ? " " : "") + right("0", 10);
      }
      EXPECT_EQ(line_of(printed, st.daemon), titles) << joined(l.words) << "\n" << printed;
      EXPECT_EQ(line_after(printed, titles), counts) << joined(l.words) << "\n" << printed;
    }
  }

  // The cluster defines no machine group: its one machine is counted under
  // OTHERS, both daemons available, nothing queued.
  ASSERT_EQ(cvrstatus({"-L", "machine_group"}, printed), 0) << printed;
  EXPECT_EQ(row_of(printed, "GROUP_NAME"),
            (std::vector<std::string>{"GROUP_NAME", "Schedd", "InQ", "Act", "Startd", "Run", "NMachs"}))
      << printed;
  EXPECT_EQ(row_of(printed, "OTHERS"), (std::vector<std::string>{"OTHERS", "1/1", "0", "0", "1/1", "0", "1"}))
      << printed;
}

TEST_F(CvrStatusOnCluster, NothingToReportHasItsMessage) {
  std::string printed;
  ASSERT_TRUE(status_until({"-L", "machine"}, printed, row_shows("Avail", "Idle"))) << printed;
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"-d"}, "cvrstatus: There is currently no region status to report.\n"},
      {{"-h", "unknownhost", "-L", "machine"}, "cvrstatus: There is currently no machine status to report.\n"},
      {{"unknownhost", "-L", "machine"}, "cvrstatus: There is currently no machine status to report.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvrstatus(c.words, printed), 0) << joined(c.words) << "\n" << printed;
    EXPECT_EQ(printed, c.message) << joined(c.words);
  }
}

// The execution daemon ended while the master is held stopped, so that it
// cannot start another: the resource manager hears the daemon's shutdown
// notice and every listing shows it down.
TEST_F(CvrStatusOnCluster, AnExecutionDaemonThatEndedIsShownDown) {
  std::string printed;
  ASSERT_TRUE(status_until({"-L", "machine"}, printed, row_shows("Avail", "Idle"))) << printed;
  pid_t startd = daemon_below(master, CVR_STARTD_BIN);
  ASSERT_GT(startd, 0);
  ContinueOnExit resume(master);
  ASSERT_EQ(kill(master, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] { return process_tree::proc_stat(master).state == 'T'; }, 10000));
  ASSERT_EQ(kill(startd, SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return daemon_below(master, CVR_STARTD_BIN) == 0; }, 60000))
      << "the execution daemon did not end";

  EXPECT_TRUE(status_until({"-L", "machine"}, printed, row_shows("Avail", "Down"))) << printed;
  EXPECT_NE(line_of(printed, "Total Machines").find("1 machines"), std::string::npos) << printed;

  ASSERT_EQ(cvrstatus({"-L", "cluster"}, printed), 0) << printed;
  EXPECT_EQ(line_of(printed, "Startd "),
            "Startd   " + right("0", 10) + "/" + left("1", 10) + right("0", 10) + " running tasks")
      << printed;
  const std::string titles = "Startd:   " + right("Down", 10) + " " + right("Suspend", 10);
  EXPECT_EQ(line_of(printed, "Startd:"), titles) << printed;
  EXPECT_EQ(line_after(printed, titles), std::string(10, ' ') + right("1", 10) + " " + right("0", 10)) << printed;

  ASSERT_EQ(cvrstatus({"-r", "%n", "%sta", "%sts"}, printed), 0) << printed;
  EXPECT_EQ(printed, host + "!0!Down\n");
}

}  // namespace
