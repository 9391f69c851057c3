// The master's daemon records: their command lines and their validation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config/CvCluster.h"
#include "DaemonProcess.h"
#include "util/testing/TempDir.h"

namespace {

// Sets the fields the command line is made of.
template <class Base>
struct Record : Base {
  // The fields are set directly, so these cases need no cluster configuration. Only a
  // StartdProcess record takes drained; for the other bases the assignment is not compiled and the
  // argument has no effect.
  Record(const char* name, const char* comm, const char* core, int drained = 0) {
    this->_name = name;
    this->_comm_directory = comm;
    this->_coredumpdir = core;
    if constexpr (std::is_same_v<Base, StartdProcess>) this->_start_drained = drained;
  }
};

std::string joined(const std::vector<string>& v) {
  std::string s;
  // The space depends on the text so far, so an empty first argument would leave no trace, while a
  // later one would show as an extra space.
  for (const string& a : v) s += (s.empty() ? "" : " ") + std::string(a.c_str());
  return s;
}

// Whole lines are compared, so the order of options counts: the startd record puts -d and -C
// before -c, the others put -C last. An empty core directory leaves -C out.
TEST(DaemonProcess, CommandLinesFollowTheDaemonAndItsSettings) {
  struct Case {
    std::vector<string> got;
    const char* want;
  } cases[] = {
      {Record<ScheddProcess>("Corva_schedd", "/c", "").commandLine(), "Corva_schedd -f -c /c"},
      {Record<ScheddProcess>("Corva_schedd", "/c", "/core").commandLine(), "Corva_schedd -f -c /c -C /core"},
      {Record<CMProcess>("Corva_negotiator", "/c", "/core").commandLine(),
       "Corva_negotiator -f -c /c -C /core"},
      {Record<StartdProcess>("Corva_startd", "/c", "").commandLine(), "Corva_startd -f -c /c"},
      {Record<StartdProcess>("Corva_startd", "/c", "/core").commandLine(), "Corva_startd -f -C /core -c /c"},
      {Record<StartdProcess>("Corva_startd", "/c", "", 1).commandLine(), "Corva_startd -f -d -c /c"},
      {Record<StartdProcess>("Corva_startd", "/c", "/core", 1).commandLine(),
       "Corva_startd -f -d -C /core -c /c"},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(c.got), c.want);
}

class Validation : public ::testing::Test {
 protected:
  // The two files differ in what matters here: program has its execute bits, text has none.
  // Validation finds its settings through the cluster installed here, so this must come before any
  // validate call.
  void SetUp() override {
    cluster = new CvCluster;
    CvConfig::set_this_cluster(cluster);
    program = dir.file("prog");
    std::ofstream(program) << "#!/bin/sh\n";
    chmod(program.c_str(), 0755);
    text = dir.file("text");
    std::ofstream(text) << "x\n";
    chmod(text.c_str(), 0644);
  }
  void TearDown() override { CvConfig::set_this_cluster(nullptr); }
  int validate(DaemonProcess* d) {
    d->get_ref("test");
    // The result is kept before the reference is dropped, since the release may free the record.
    int rc = d->validate();
    d->rel_ref("test");
    return rc;
  }
  TempDir dir{"mastervalid"};
  CvCluster* cluster = nullptr;
  std::string program, text;
};

TEST_F(Validation, NeedsAnExecutableProgramAndALog) {
  struct Case {
    const char* what;
    std::string exe, log;
    int rc;
  } cases[] = {
      {"no program", "", "/l", -1},
      {"not executable", text, "/l", -1},
      {"no log", program, "", -1},
      {"valid", program, "/l", 1},
  };
  for (const Case& c : cases) {
    // The rows share one cluster, so both settings are written each time; an empty string replaces
    // what the row before left.
    cluster->set_string(CV_VarScheddExecutable, c.exe.c_str());
    cluster->set_string(CV_VarScheddLog, c.log.c_str());
    EXPECT_EQ(validate(new ScheddProcess), c.rc) << c.what;
  }
}

TEST_F(Validation, TheExecutionDaemonNeedsAValidStarter) {
  // The daemon's own program and log are valid throughout, so each -1 below comes from the
  // starter's settings: first its program, then its log.
  cluster->set_string(CV_VarStartdExecutable, program.c_str());
  cluster->set_string(CV_VarStartdLog, "/l");
  cluster->set_string(CV_VarStarterExecutable, text.c_str());
  cluster->set_string(CV_VarStarterLog, "/s");
  EXPECT_EQ(validate(new StartdProcess), -1);
  cluster->set_string(CV_VarStarterExecutable, program.c_str());
  EXPECT_EQ(validate(new StartdProcess), 1);
  cluster->set_string(CV_VarStarterLog, "");
  EXPECT_EQ(validate(new StartdProcess), -1);
}

}  // namespace
