// The CPU files of a checkpoint: the map file of the instances' CPUs, the
// translation a restart on other CPUs makes from it, and the files a user
// plants in the checkpoint directory (links, an existing map, a pipe, a
// directory, numbers outside the table).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job/Job.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "StartdStep.h"
#include "StepCpuMapFiles.h"
#include "util/testing/TempDir.h"

namespace {

using Instances = std::vector<StepCpuMapFiles::Instance>;

// Uses lstat so that a link counts as present even when it points to nothing; stat would follow it
// and report it missing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Reads whole 32-bit numbers in the machine's byte order. A rest of fewer than four bytes is
// dropped, and a missing file gives the same empty result as an empty one.
std::vector<int32_t> read_ints(const std::string& path) {
  std::vector<int32_t> v;
  std::ifstream in(path, std::ios::binary);
  int32_t x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) v.push_back(x);
  return v;
}

void write_ints(const std::string& path, const std::vector<int32_t>& v) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(int32_t)));
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The translation file's text for the identity table with changes applied.
std::string translation_text(const std::vector<std::pair<int, int>>& changes) {
  std::vector<int> map(StepCpuMapFiles::kCpuCount);
  for (int i = 0; i < StepCpuMapFiles::kCpuCount; ++i) map[i] = i;
  for (auto [from, to] : changes) map[from] = to;
  std::string text;
  // One line for each CPU, old number first. With the change 4 to 8 the fifth line reads "4 8"
  // while CPU 8 keeps its line "8 8", so two old CPUs may lead to the same new one.
  for (int i = 0; i < StepCpuMapFiles::kCpuCount; ++i) text += std::to_string(i) + " " + std::to_string(map[i]) + "\n";
  return text;
}

// Gives each test a fresh checkpoint directory one level below a temporary directory. Files that
// must stay untouched are put beside the checkpoint directory, where no map or translation
// belongs.
class StepCpuMapFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.file("ckpt_current");
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }
  StepCpuMapFiles files(Instances instances) {
    // The owner is whoever runs the test, so the files can be made with or without root.
    return StepCpuMapFiles(string(dir_.c_str()), geteuid(), getegid(), std::move(instances));
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  TempDir tmp_{"cpumap"};
  std::string dir_;
};

// An instance is written as its id, its CPUs and a -1, and one more -1 ends the file: id 3 on CPUs
// 4 and 5 gives 3, 4, 5, -1, -1. An instance without CPUs still gets its id and its -1. With no
// instance there is no smallest id, and the name carries the largest 32-bit number.
TEST_F(StepCpuMapFilesTest, MapFileListsEachInstanceCpusThenEnds) {
  struct Case {
    const char* name;
    Instances instances;
    const char* file;
    std::vector<int32_t> ints;
  } cases[] = {
      {"one instance", {{3, {4, 5}}}, "cpu_map.3", {3, 4, 5, -1, -1}},
      {"in the order found, named by the smallest id",
       {{7, {0, 2}}, {5, {}}, {6, {1023}}},
       "cpu_map.5",
       {7, 0, 2, -1, 5, -1, 6, 1023, -1, -1}},
      {"no instance", {}, "cpu_map.2147483647", {-1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepCpuMapFiles f = files(c.instances);
    EXPECT_STREQ(f.mapPath().c_str(), path(c.file).c_str());
    EXPECT_EQ(f.createAssignmentFile("test"), 0);
    EXPECT_EQ(read_ints(path(c.file)), c.ints);
    unlink(path(c.file).c_str());
  }
}

// CPUs are paired by their place within the same instance id: old 4, 5 and new 8, 9 give 4 to 8
// and 5 to 9. An old number outside the table still uses up its place, so in 5000, -7, 4,
// INT32_MIN against 8, 9, 10, 11 the 4 is third and goes to 10.
TEST_F(StepCpuMapFilesTest, TranslationMapsOldCpusToTheNewOnes) {
  struct Case {
    const char* name;
    std::vector<int32_t> map_file;
    Instances now;
    std::vector<std::pair<int, int>> changes;
  } cases[] = {
      {"restart on CPUs 8 and 9", {3, 4, 5, -1, -1}, {{3, {8, 9}}}, {{4, 8}, {5, 9}}},
      {"fewer CPUs now: the rest keep their own", {3, 4, 5, -1, -1}, {{3, {8}}}, {{4, 8}}},
      {"an id the step lacks is skipped with its CPUs",
       {9, 1, 2, -1, 3, 4, 5, -1, -1},
       {{3, {8, 9}}},
       {{4, 8}, {5, 9}}},
      {"two instances", {3, 0, -1, 4, 1, -1, -1}, {{3, {10}}, {4, {11}}}, {{0, 10}, {1, 11}}},
      {"old CPUs outside the table are ignored in their place",
       {3, 5000, -7, 4, INT32_MIN, -1, -1},
       {{3, {8, 9, 10, 11}}},
       {{4, 10}}},
      {"a file cut short keeps what was read", {3, 4, 5}, {{3, {8, 9}}}, {{4, 8}, {5, 9}}},
      {"an empty file is the identity", {}, {{3, {8, 9}}}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The smallest id in each row's current instances is 3, so this is the name the translation
    // looks for, even where the old file starts with instance 9.
    write_ints(path("cpu_map.3"), c.map_file);
    EXPECT_EQ(files(c.now).createTranslationFile("test"), 0);
    EXPECT_EQ(read_text(path("cpu_translation.3")), translation_text(c.changes));
  }
  // A translation left from an earlier restart is replaced, not added to.
  EXPECT_EQ(lines_of(path("cpu_translation.3")).size(), 1024u);
}

// A map file that is there already, or a link in its place, is left as it
// is; nothing is written where a link points.
TEST_F(StepCpuMapFilesTest, ExistingMapFileOrLinkIsLeftAlone) {
  std::ofstream(path("cpu_map.3")) << "keep";
  // The result tells three outcomes apart: 0 for a file made, 1 for one already there and left
  // alone, and -1 for a failure.
  EXPECT_EQ(files({{3, {4, 5}}}).createAssignmentFile("test"), 1);
  EXPECT_EQ(read_text(path("cpu_map.3")), "keep");

  // The link points to nothing at first. Creating the map through it would make the target appear,
  // which the check below would see.
  std::string target = tmp_.file("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), path("cpu_map.4").c_str()), 0);
  EXPECT_EQ(files({{4, {4, 5}}}).createAssignmentFile("test"), 1);
  EXPECT_FALSE(exists(target));

  std::ofstream(target) << "theirs";
  EXPECT_EQ(files({{4, {4, 5}}}).createAssignmentFile("test"), 1);
  EXPECT_EQ(read_text(target), "theirs");
}

TEST_F(StepCpuMapFilesTest, TranslationIsNotWrittenThroughALinkOrIntoAPipe) {
  write_ints(path("cpu_map.3"), {3, 4, 5, -1, -1});
  std::string target = tmp_.file("elsewhere");
  std::ofstream(target) << "theirs";
  // An ordinary translation file would be replaced by a new one; a link under the same name makes
  // the call fail instead, and the file behind it keeps its text.
  ASSERT_EQ(symlink(target.c_str(), path("cpu_translation.3").c_str()), 0);
  EXPECT_EQ(files({{3, {8, 9}}}).createTranslationFile("test"), -1);
  EXPECT_EQ(read_text(target), "theirs");

  unlink(path("cpu_translation.3").c_str());
  // Opening a pipe for writing normally blocks until a reader comes. None comes here, so the call
  // has to refuse the pipe without waiting.
  ASSERT_EQ(mkfifo(path("cpu_translation.3").c_str(), 0644), 0);
  EXPECT_EQ(files({{3, {8, 9}}}).createTranslationFile("test"), -1);
}

// A map file that cannot be read gives no translation file at all.
TEST_F(StepCpuMapFilesTest, UnreadableMapFileWritesNoTranslation) {
  // A valid map lies behind the link, so the failure in that row comes from the link and not from
  // the contents.
  std::string real = tmp_.file("real_map");
  write_ints(real, {3, 4, 5, -1, -1});
  struct Case {
    const char* name;
    // Puts an obstacle in the map's place and returns 0 on success, as the system calls do. The
    // first row plants nothing and returns 0 itself.
    int (*plant)(const std::string& map, const std::string& real);
  } cases[] = {
      {"missing", [](const std::string&, const std::string&) { return 0; }},
      {"a link", [](const std::string& map, const std::string& r) { return symlink(r.c_str(), map.c_str()); }},
      {"a directory", [](const std::string& map, const std::string&) { return mkdir(map.c_str(), 0755); }},
      {"a pipe", [](const std::string& map, const std::string&) { return mkfifo(map.c_str(), 0644); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string map = path("cpu_map.3");
    ASSERT_EQ(c.plant(map, real), 0);
    EXPECT_EQ(files({{3, {8, 9}}}).createTranslationFile("test"), -1);
    EXPECT_FALSE(exists(path("cpu_translation.3")));
    // Frees the name for the next row: rmdir works for the planted directory and fails for a link
    // or a pipe, which unlink then removes.
    if (rmdir(map.c_str()) != 0) unlink(map.c_str());
  }
}

TEST_F(StepCpuMapFilesTest, UnknownOwnerWritesNothing) {
  StepCpuMapFiles f(string(dir_.c_str()), static_cast<uid_t>(-1), static_cast<gid_t>(-1), {{3, {4, 5}}});
  EXPECT_EQ(f.createAssignmentFile("test"), -1);
  EXPECT_FALSE(exists(path("cpu_map.3")));
  // With a valid map in place, the unknown owner is the one reason left for the translation to
  // fail.
  write_ints(path("cpu_map.3"), {3, 4, 5, -1, -1});
  EXPECT_EQ(f.createTranslationFile("test"), -1);
  EXPECT_FALSE(exists(path("cpu_translation.3")));
}

// As root the files are the owner's, and the owner's rights decide: a
// directory the owner may not write gets no file.
TEST_F(StepCpuMapFilesTest, FilesAreMadeAsTheOwner) {
  // Giving the directory to another user and creating files as that user both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  StepCpuMapFiles f(string(dir_.c_str()), kNobody, kNogroup, {{3, {4, 5}}});
  // The directory still belongs to root with mode 0755, so the owner given here may not write in
  // it. The call must fail although the process itself is root.
  EXPECT_EQ(f.createAssignmentFile("test"), -1);
  EXPECT_FALSE(exists(path("cpu_map.3")));

  // The temporary directory above must let other users pass through, or the owner could not reach
  // its own directory.
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.c_str(), kNobody, kNogroup), 0);
  EXPECT_EQ(f.createAssignmentFile("test"), 0);
  EXPECT_EQ(f.createTranslationFile("test"), 0);
  for (const char* name : {"cpu_map.3", "cpu_translation.3"}) {
    struct stat st;
    ASSERT_EQ(stat(path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kNobody) << name;
    EXPECT_EQ(st.st_gid, kNogroup) << name;
  }
}

// The step finds its instances (not the master task's) and its checkpoint
// directory; a checkpoint on CPUs 4 and 5 and a restart on 8 and 9.
TEST_F(StepCpuMapFilesTest, StepCheckpointAndRestartOnOtherCpus) {
  Job* j = Job::createNew();
  j->get_ref("test");
  auto* s = new StartdStep;
  s->id("schedd.example.7.0");
  j->addStep(s);
  s->_uid = static_cast<unsigned>(geteuid());
  // The master's instance has id 0 on CPU 0. If it were counted, the file would be named cpu_map.0
  // and would begin with 0, 0, -1.
  auto* n = new Node;
  auto* master = new Task;
  master->taskType(Task::MASTER);
  auto* mi = new TaskInstance;
  mi->id(0);
  mi->cpuUsage().addCpu(0);
  master->addTaskInstance(mi);
  n->addTask(master);
  auto* t = new Task;
  t->taskType(Task::PARALLEL);
  auto* ti = new TaskInstance;
  ti->id(3);
  ti->cpuUsage().addCpu(5);
  ti->cpuUsage().addCpu(4);
  t->addTaskInstance(ti);
  n->addTask(t);
  s->addNode(n);

  // Two ways to name one directory: a relative checkpoint directory is taken below the initial
  // directory, and an absolute one stands by itself, so "/nowhere" does not matter.
  struct Dir {
    std::string ckpt_dir;
    std::string initial_dir;
  } dirs[] = {{"ckpt", tmp_.path()}, {tmp_.path() + "/ckpt", "/nowhere"}};
  ASSERT_EQ(mkdir(tmp_.file("ckpt").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp_.file("ckpt/ckpt_current").c_str(), 0755), 0);
  for (auto& d : dirs) {
    SCOPED_TRACE(d.ckpt_dir);
    s->getStepVars().ckpt_dir = d.ckpt_dir.c_str();
    s->getStepVars().initial_dir = d.initial_dir.c_str();
    // The round before left the instance on CPUs 8 and 9; assigning an empty usage clears them, so
    // that adding does not pile up.
    ti->cpuUsage().assign(CpuUsage());
    ti->cpuUsage().addCpu(4);
    ti->cpuUsage().addCpu(5);
    s->createCpuAssignmentFile();
    std::string cur = tmp_.file("ckpt/ckpt_current");
    EXPECT_EQ(read_ints(cur + "/cpu_map.3"), (std::vector<int32_t>{3, 4, 5, -1, -1}));

    ti->cpuUsage().assign(CpuUsage());
    // Added as 9 and then 8, yet 4 must go to 8 and 5 to 9: the CPUs are paired in ascending order
    // and not in the order they were added.
    ti->cpuUsage().addCpu(9);
    ti->cpuUsage().addCpu(8);
    s->createCpuTranslationFile();
    EXPECT_EQ(read_text(cur + "/cpu_translation.3"), translation_text({{4, 8}, {5, 9}}));
    // An existing map is left as it is, so without this the second round would find the first
    // round's file and prove nothing about its own.
    unlink((cur + "/cpu_map.3").c_str());
    unlink((cur + "/cpu_translation.3").c_str());
  }
  j->rel_ref("test");
}

}  // namespace
