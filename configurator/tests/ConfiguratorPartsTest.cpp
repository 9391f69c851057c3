// The configurator's pure parts: the command line, the key line of the
// master configuration file, the segment list of the kernel and the choice
// of the master process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "ConfiguratorOptions.h"
#include "MasterProcess.h"
#include "ShmKeyLine.h"
#include "SysvSegments.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

using O = ConfiguratorOptions;

ConfiguratorOptions parse(std::vector<std::string> words) {
  words.insert(words.begin(), "Corva_configurator");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return parse_configurator_options(static_cast<int>(words.size()), argv.data());
}

TEST(ConfiguratorOptionsTest, OptionTable) {
  struct Case {
    std::vector<std::string> words;
    int flags;
    int kind;
    int update;
    O::Outcome outcome;
  };
  const Case cases[] = {
      {{}, O::kC, CV_MaxType, O::kNoUpdate, O::kRun},
      {{"-c", "-r", "-p", "-s"}, O::kC | O::kRaw | O::kRefine | O::kRegister, CV_MaxType, -1, O::kRun},
      // -u assigns: the options before it are dropped, later ones add.
      {{"-d", "-u", "stop"}, O::kUpdate, CV_MaxType, O::kStop, O::kRun},
      {{"-u", "stop", "-d"}, O::kUpdate | O::kDelete, CV_MaxType, O::kStop, O::kRun},
      {{"-r", "-u", "recycle"}, O::kUpdate, CV_MaxType, O::kRecycle, O::kRun},
      {{"-u", "recycle", "-r"}, O::kUpdate | O::kRaw, CV_MaxType, O::kRecycle, O::kRun},
      {{"-u", "reconfig"}, O::kUpdate, CV_MaxType, O::kReconfig, O::kRun},
      // Keywords with case, kinds without.
      {{"-u", "Stop"}, O::kUpdate, CV_MaxType, O::kNoUpdate, O::kRun},
      {{"-D", "Mach_Group"}, O::kC, CV_MachineGroupType, -1, O::kRun},
      {{"-D", "user"}, O::kC, CV_UserType, -1, O::kRun},
      {{"-D", "CLASS"}, O::kC, CV_ClassType, -1, O::kRun},
      {{"-D", "group"}, O::kC, CV_GroupType, -1, O::kRun},
      {{"-D", "cluster"}, O::kC, CV_ClusterType, -1, O::kRun},
      {{"-D", "machine"}, O::kC, CV_MaxType, -1, O::kRun},
      {{"-D"}, O::kC, CV_MaxType, -1, O::kRun},
      // The ends of a run before any job.
      {{"-u"}, O::kC, CV_MaxType, -1, O::kUsage},
      {{"-u", "stop", "-v"}, O::kUpdate, CV_MaxType, O::kStop, O::kVersion},
      {{"-x"}, O::kC, CV_MaxType, -1, O::kUsageWithLine},
      {{"word"}, O::kC, CV_MaxType, -1, O::kUsageWithLine},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    ConfiguratorOptions o = parse(c.words);
    EXPECT_EQ(o.outcome, c.outcome);
    EXPECT_EQ(o.config_flags, c.flags);
    EXPECT_EQ(o.disp_stanza_type, c.kind);
    EXPECT_EQ(o.update_option, c.update);
  }
}

TEST(ShmKeyLineTest, KeyLineReplacedCommentsAndNeighboursKept) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"empty file", "", "CorvaConfigShmKey = 77\n"},
      {"no key line", "CorvaUserid = corva\n", "CorvaUserid = corva\nCorvaConfigShmKey = 77\n"},
      {"last line without newline", "CorvaUserid = corva", "CorvaUserid = corva\nCorvaConfigShmKey = 77\n"},
      {"earlier key line replaced", "A = 1\nCorvaConfigShmKey = 5\nB = 2\n",
       "A = 1\nB = 2\nCorvaConfigShmKey = 77\n"},
      {"key line with blanks and no newline", "A = 1\n  CorvaConfigShmKey=5",
       "A = 1\nCorvaConfigShmKey = 77\n"},
      {"every key line goes", "CorvaConfigShmKey = 1\nA = 1\nCorvaConfigShmKey = 2\n",
       "A = 1\nCorvaConfigShmKey = 77\n"},
      {"comment and the next line intact", "#CorvaConfigShmKey = 5\nCorvaDB = none\n",
       "#CorvaConfigShmKey = 5\nCorvaDB = none\nCorvaConfigShmKey = 77\n"},
      {"another key holding the word", "OldCorvaConfigShmKey = 3\n",
       "OldCorvaConfigShmKey = 3\nCorvaConfigShmKey = 77\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(with_shm_key(c.before, 77), c.after);
  }
  EXPECT_EQ(with_shm_key("", -5), "CorvaConfigShmKey = -5\n");
}

TEST(ShmKeyLineTest, SavedByRenameKeepingTheModeAndNothingLeftBeside) {
  TempDir dir("shmkey");
  std::string file = dir.file("Corva.cfg");
  std::ofstream(file) << "CorvaConfigShmKey = 5\nA = 1";
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(save_shm_key(9, file), 0);
  EXPECT_EQ(read_file(file), "A = 1\nCorvaConfigShmKey = 9\n");
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took its place
  // No temporary file stays: the directory holds the file alone.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Corva.cfg"});
  // A directory cannot be read as a file: nothing is written.
  EXPECT_EQ(save_shm_key(9, dir.path()), -1);
}

TEST(SysvSegmentsTest, ListOfTheKernelParsed) {
  const std::string text =
      "       key      shmid perms                  size  cpid  lpid nattch   uid   gid  cuid  cgid      "
      "atime"
      "      dtime      ctime                   rss                  swap\n"
      "         0          3  1600                524288  1000  1000      2  1000  1000  1000  1000 1 1 1 "
      "4096 0\n"
      "1129727745       4  744                1048576   10   10      0     0     0     0     0 1 1 1 0 0\n"
      "        -1          5  600      4096 1 1 0 0 0 0 0 0 0 0 0 0\n"
      "garbage line\n";
  std::vector<SysvSegment> v = parse_sysv_segments(text);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].key, 0);
  EXPECT_EQ(v[0].shmid, 3);
  EXPECT_EQ(v[1].key, 1129727745);
  EXPECT_EQ(v[1].shmid, 4);
  EXPECT_EQ(v[2].key, -1);
}

// A process directory of a made-up /proc: its exe link and real uid.
void fake_process(const TempDir& proc, int pid, const std::string& exe, int uid) {
  std::string dir = proc.file(std::to_string(pid));
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(symlink(exe.c_str(), (dir + "/exe").c_str()), 0);
  std::ofstream(dir + "/status") << "Name:\tCorva_master\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t"
                                 << uid << "\n";
}

TEST(MasterProcessTest, OnlyTheMasterExecutableOfRootOrTheProductAccount) {
  TempDir bin("masterbin");
  std::string master = bin.file("Corva_master");
  std::string other = bin.file("other/Corva_master");
  std::ofstream(master) << "x";
  ASSERT_EQ(mkdir(bin.file("other").c_str(), 0755), 0);
  std::ofstream(other) << "x";
  struct Case {
    const char* what;
    std::vector<std::tuple<int, std::string, int>> procs;
    pid_t want;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"a user's process of the master executable", {{40, master, 1234}}, 0},
      {"a root process of another executable with the name", {{40, other, 0}}, 0},
      {"root's master", {{40, other, 0}, {41, master, 1234}, {52, master, 0}}, 52},
      {"the product account's master, lowest pid first", {{900, master, 0}, {61, master, 500}}, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir proc("fakeproc");
    std::ofstream(proc.file("self")) << "";
    for (const auto& [pid, exe, uid] : c.procs) fake_process(proc, pid, exe, uid);
    EXPECT_EQ(find_master_process(master, {0, 500}, proc.path()), c.want);
  }
}

}  // namespace
