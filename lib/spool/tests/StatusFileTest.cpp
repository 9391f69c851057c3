/*
 * Checks a per-step file of typed records that is written with save() and read back with
 * restore(). The fixture points the local cluster's execute directory at a temporary directory, so
 * an object made from the step id and one made from the path meet at the same file. Many tests
 * write through one object and read through a fresh one, which has nothing in memory and must
 * parse the file. A file has to be created before the first save. The results keep three
 * situations apart: NONE for no file, EOF for a file without the wanted record, and FAILURE for a
 * wrong kind of call or a file that cannot be used. The last tests cover groups, which hold
 * records back and append them together.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "spool/StatusFile.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {

// The host part has dots itself, so the job number 12 and the step number 3 can only be found from
// the right.
constexpr const char kStep[] = "node1.example.com.12.3";

// Reads in binary, so sizes and contents can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Adds raw bytes behind the records without going through StatusFile, to imitate what an
// interrupted write leaves.
void appendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// The execute directory comes from the local cluster, as in the daemons.
class StatusFileTest : public ::testing::Test {
 protected:
  // The execute directory must be set before a test calls create() on an object made from a step
  // id, since that is where the file is placed.
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    auto* cluster = new CvCluster;
    cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    CvConfig::set_this_cluster(cluster);
  }
  // Unsets the cluster, so that a later test does not find the directory of this one.
  void TearDown() override { CvConfig::set_this_cluster(nullptr); }

  // Builds the name by hand instead of asking StatusFile, so the tests also notice a change of the
  // file's name or place.
  std::string path() const { return dir.file(std::string("job_status.") + kStep); }
  // A second reader of the same file, as after a restart.
  StatusFile reader() const { return StatusFile(StatusFile::by_path, string(path().c_str())); }

  TempDir dir{"statusfile"};
};

// Needs no fixture: names are parsed from the path alone, and none of these files has to exist.
TEST(StatusFileNames, PathNamesStepHostAndNumbers) {
  struct Case {
    const char* path;
    const char* step_id;
    const char* host;
    int job;
    int step;
    const char* dir;
  } cases[] = {
      {"/exec/job_status.node1.example.com.12.3", "node1.example.com.12.3", "node1.example.com", 12, 3,
       "/exec"},
      {"/exec/terminated/job_status.h.7.0", "h.7.0", "h", 7, 0, "/exec/terminated"},
      {"job_status.h.7.0", "h.7.0", "h", 7, 0, "."},
      {"/job_status.h.1.x", "h.1.x", "", 0, 0, "/"},
      {"/exec/job_status.7.0", "7.0", "", 0, 0, "/exec"},
      {"/exec/job_usage.h.7.0", "", "", 0, 0, "/exec"},
  };
  // The last two dotted parts must be numbers with a host before them. For h.1.x and 7.0 the step
  // id is kept, but the host stays empty and both numbers are 0. A name without the job_status
  // prefix gives no step id at all. The directory is worked out in every case: a bare name gives
  // "." and a file in the root gives "/".
  for (const Case& c : cases) {
    StatusFile f(StatusFile::by_path, string(c.path));
    EXPECT_STREQ(f.stepId().c_str(), c.step_id) << c.path;
    EXPECT_STREQ(f.scheddHost().c_str(), c.host) << c.path;
    EXPECT_EQ(f.jobNumber(), c.job) << c.path;
    EXPECT_EQ(f.stepNumber(), c.step) << c.path;
    EXPECT_STREQ(f.executeDir().c_str(), c.dir) << c.path;
  }
  StatusFile s{string(kStep)};
  EXPECT_STREQ(s.scheddHost().c_str(), "") << "an object made from a step id parses nothing";
  EXPECT_EQ(s.jobNumber(), 0);
}

TEST_F(StatusFileTest, CreateMakesAPrivateFileOnce) {
  // With no mask, the mode seen below is the one create() asks for and not one narrowed by the
  // environment. The mask belongs to the whole process, so it is put back before an ASSERT can
  // leave the test.
  mode_t old = umask(0);
  StatusFile f{string(kStep)};
  EXPECT_EQ(f.fileExists(), 0);
  EXPECT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  umask(old);
  EXPECT_STREQ(f.fileName().c_str(), path().c_str());
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f.fileExists(), 1);
  ASSERT_EQ(f.save(StatusFile::USERID, 500), StatusFile::STATUS_FILE_OK);

  StatusFile again{string(kStep)};
  EXPECT_EQ(again.create(), StatusFile::STATUS_FILE_EXISTS);
  int uid = 0;
  // The value 500 was saved before the second create(), so reading it back shows that the file was
  // neither truncated nor replaced.
  EXPECT_EQ(reader().restore(StatusFile::USERID, uid), StatusFile::STATUS_FILE_OK)
      << "the file was left alone";
  EXPECT_EQ(uid, 500);
}

TEST_F(StatusFileTest, NothingIsCreatedWithoutADirectoryOrForAnUnsafeId) {
  // Without a cluster there is no execute directory to build a path from.
  CvConfig::set_this_cluster(nullptr);
  StatusFile nodir{string(kStep)};
  EXPECT_EQ(nodir.create(), StatusFile::STATUS_FILE_FAILURE);

  auto* cluster = new CvCluster;
  // The execute directory is one level below the temporary one, so a file that escaped from it
  // would still land where the last check can look.
  cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.file("exec").c_str()));
  CvConfig::set_this_cluster(cluster);
  ASSERT_EQ(mkdir(dir.file("exec").c_str(), 0700), 0);
  // A directory of that name (a step's run directory is <exec>/<step id>)
  // would let a step id lead out of the execute directory.
  ASSERT_EQ(mkdir(dir.file("exec/job_status.x").c_str(), 0700), 0);
  // With the directory job_status.x in place, the first id would resolve as
  // exec/job_status.x/../../escaped.1.0, which is escaped.1.0 beside exec. The second id would put
  // a file inside job_status.x.
  for (const char* id : {"x/../../escaped.1.0", "x/y.1.0", ""}) {
    StatusFile f{string(id)};
    EXPECT_EQ(f.create(), StatusFile::STATUS_FILE_FAILURE) << id;
    EXPECT_EQ(f.save(StatusFile::USERID, 1), StatusFile::STATUS_FILE_FAILURE) << id;
    EXPECT_EQ(f.fileExists(), 0) << id;
  }
  EXPECT_NE(access(dir.file("escaped.1.0").c_str(), F_OK), 0);
}

TEST_F(StatusFileTest, EveryKindOfRecordSurvivesIntoANewReader) {
  StatusFile w{string(kStep)};
  ASSERT_EQ(w.create(), StatusFile::STATUS_FILE_OK);
  int64_t values[Rusage::kValues];
  // Gives -7, 999996, 1999999 and so on, a different value for each position, so that two swapped
  // fields would show. The last one is the smallest 64-bit number, to cover the end of the range.
  for (int i = 0; i < Rusage::kValues; ++i) values[i] = int64_t(i) * 1000003 - 7;
  values[Rusage::kValues - 1] = INT64_MIN;
  rusage64 usage;
  // Copies the array over the struct as raw bytes, which relies on rusage64 being no larger than
  // kValues 64-bit numbers.
  memcpy(&usage, values, sizeof usage);
  // Zero bytes at the start and in the middle show that a block is stored by its length and does
  // not end at the first zero.
  const char block[] = {'\0', '\x01', '\xff', '\0', 'x'};
  const string text("CORVA_STEP_ID=node1.12.3");
  ASSERT_EQ(w.save(StatusFile::USERID, -2), StatusFile::STATUS_FILE_OK);
  // Needs more than 32 bits, so a value cut down to an int on the way would not compare equal.
  ASSERT_EQ(w.save(StatusFile::DISPATCH_TIME, int64_t(0x123456789abcLL)), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::STEP_SOFT_CPU_LIMIT, int64_t(-1)), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::ACCUM_USAGE, usage), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::CLASS_NAME, text), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::PARENT_NODE_NAME, string("")), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::NETWORK_TABLES, block, sizeof block), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::WINDOW, StatusFile::_adapter_window{17, -4}), StatusFile::STATUS_FILE_OK);

  StatusFile r = reader();
  int uid = 0;
  int64_t when = 0, soft = 0;
  rusage64 back{};
  // parent starts with text in it, so a restore that reports success without setting it is
  // noticed.
  string cls, parent("unset");
  char got[sizeof block] = {};
  StatusFile::_adapter_window win;
  EXPECT_EQ(r.restore(StatusFile::USERID, uid), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(uid, -2);
  EXPECT_EQ(r.restore(StatusFile::DISPATCH_TIME, when), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(when, 0x123456789abcLL);
  EXPECT_EQ(r.restore(StatusFile::STEP_SOFT_CPU_LIMIT, soft), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(soft, -1);
  EXPECT_EQ(r.restore(StatusFile::ACCUM_USAGE, back), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(memcmp(&back, &usage, sizeof usage), 0);
  EXPECT_EQ(r.restore(StatusFile::CLASS_NAME, cls), StatusFile::STATUS_FILE_OK);
  EXPECT_STREQ(cls.c_str(), text.c_str());
  EXPECT_EQ(r.restore(StatusFile::PARENT_NODE_NAME, parent), StatusFile::STATUS_FILE_OK);
  EXPECT_TRUE(parent.empty());
  EXPECT_EQ(r.restore(StatusFile::NETWORK_TABLES, got, sizeof got), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(memcmp(got, block, sizeof block), 0);
  // Restoring into a single window works when one was saved; the next test collects several into a
  // list.
  EXPECT_EQ(r.restore(StatusFile::WINDOW, win), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(win.wid, 17);
  EXPECT_EQ(win.lid, -4);
}

TEST_F(StatusFileTest, FixedRecordsAreReplacedAndRepeatableOnesCollected) {
  StatusFile w{string(kStep)};
  ASSERT_EQ(w.create(), StatusFile::STATUS_FILE_OK);
  // Three saves of one fixed id: a restore gives the last value, 11.
  for (int state : {1, 4, 11})
    ASSERT_EQ(w.save(StatusFile::HIERARCHICAL_STATUS, state), StatusFile::STATUS_FILE_OK);
  // A appears twice on purpose. Repeatable records are not matched by their contents, so both A=1
  // and A=3 stay, in the order they were saved.
  for (const char* e : {"A=1", "B=2", "A=3"})
    ASSERT_EQ(w.save(StatusFile::ENV, string(e)), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::SCHEDD_HOST, string("old")), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::SCHEDD_HOST, string("new")), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::WINDOW, StatusFile::_adapter_window{1, 2}), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(w.save(StatusFile::WINDOW, StatusFile::_adapter_window{3, 4}), StatusFile::STATUS_FILE_OK);

  // Runs the same checks on the writer, which has seen its own saves, and on a new object that
  // knows only the file. Both views must agree.
  for (StatusFile* r : {&w, new StatusFile(StatusFile::by_path, string(path().c_str()))}) {
    int state = 0;
    EXPECT_EQ(r->restore(StatusFile::HIERARCHICAL_STATUS, state), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(state, 11);
    Vector<string> env;
    env.insert(string("kept"));
    EXPECT_EQ(r->restore(StatusFile::ENV, env), StatusFile::STATUS_FILE_OK);
    // One entry was in the list before and three were saved.
    ASSERT_EQ(env.size(), 4);
    EXPECT_STREQ(env[0].c_str(), "kept") << "a list restore appends";
    EXPECT_STREQ(env[1].c_str(), "A=1");
    EXPECT_STREQ(env[3].c_str(), "A=3");
    string host;
    EXPECT_EQ(r->restore(StatusFile::SCHEDD_HOST, host), StatusFile::STATUS_FILE_OK);
    EXPECT_STREQ(host.c_str(), "new");
    SimpleVector<StatusFile::_adapter_window> windows;
    EXPECT_EQ(r->restore(StatusFile::WINDOW, windows), StatusFile::STATUS_FILE_OK);
    // Windows are repeatable as well: the second save adds {3, 4} behind {1, 2} instead of
    // replacing it.
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[1].wid, 3);
    EXPECT_EQ(windows[1].lid, 4);
    if (r != &w) delete r;
  }
}

TEST_F(StatusFileTest, MissingRecordsAndFilesAreToldApart) {
  StatusFile f{string(kStep)};
  int v = 42;
  // No file exists yet, so the answer is NONE. After create() the same call gives EOF, because the
  // file is there but holds no such record.
  EXPECT_EQ(f.restore(StatusFile::STARTER_PID, v), StatusFile::STATUS_FILE_NONE);
  EXPECT_EQ(f.save(StatusFile::STARTER_PID, 7), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(f.fileExists(), 0) << "save never creates the file";

  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  Vector<string> env;
  EXPECT_EQ(f.restore(StatusFile::STARTER_PID, v), StatusFile::STATUS_FILE_EOF);
  EXPECT_EQ(f.restore(StatusFile::PROLOG_ENV, env), StatusFile::STATUS_FILE_EOF);
  // A restore that finds nothing leaves the caller's variable as it was, so a default set
  // beforehand survives.
  EXPECT_EQ(v, 42);
  EXPECT_EQ(env.size(), 0);
}

TEST_F(StatusFileTest, CallsOfTheWrongKindTouchNothing) {
  StatusFile f{string(kStep)};
  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(f.save(StatusFile::DISPATCH_TIME, int64_t(99)), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(f.save(StatusFile::NETWORK_TABLES, "abcd", 4), StatusFile::STATUS_FILE_OK);
  // Taken after the valid saves, so any growth by the end of the test would come from a call that
  // should have been refused.
  off_t size = static_cast<off_t>(readAll(path()).size());

  // Each target starts with a known value, to show that a refused restore does not write to it.
  int i = 5;
  int64_t l = 5;
  string s("unset");
  char buf[3] = {'x', 'x', 'x'};
  Vector<string> list;
  EXPECT_EQ(f.restore(StatusFile::DISPATCH_TIME, i), StatusFile::STATUS_FILE_FAILURE)
      << "a 64-bit record into an int";
  // USERID was never saved here, yet the answer is FAILURE and not EOF: the kind of the call is
  // checked before the record is looked for.
  EXPECT_EQ(f.restore(StatusFile::USERID, l), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(f.restore(StatusFile::USERID, s), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(f.restore(StatusFile::STARTER_PID, list), StatusFile::STATUS_FILE_FAILURE)
      << "fixed ids are no lists";
  EXPECT_EQ(f.restore(StatusFile::NETWORK_TABLES, buf, 3), StatusFile::STATUS_FILE_FAILURE)
      << "block of 4 into 3";
  // The overload decides the kind. A plain 1 is an int and does not fit the 64-bit DISPATCH_TIME,
  // while int64_t(1) on the next line does not fit the int USERID.
  EXPECT_EQ(f.save(StatusFile::DISPATCH_TIME, 1), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(f.save(StatusFile::USERID, int64_t(1)), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(f.save(StatusFile::EXCLUSIVE_ACCOUNTING, 1), StatusFile::STATUS_FILE_FAILURE)
      << "an id without data";
  EXPECT_EQ(f.save(StatusFile::END_FIXED_LEN_DATA, string("x")), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(f.save(static_cast<StatusFile::status_data>(111), string("x")), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(f.save(StatusFile::WINDOW, string("x")), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(l, 5);
  EXPECT_STREQ(s.c_str(), "unset");
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(list.size(), 0);
  // Not one of the refused saves appended a byte.
  EXPECT_EQ(static_cast<off_t>(readAll(path()).size()), size);
}

TEST_F(StatusFileTest, ATornLastRecordLosesNothingBeforeIt) {
  std::string good_record;
  {
    StatusFile w{string(kStep)};
    ASSERT_EQ(w.create(), StatusFile::STATUS_FILE_OK);
    std::string before = readAll(path());
    ASSERT_EQ(w.save(StatusFile::TASKCOUNT, 4), StatusFile::STATUS_FILE_OK);
    // Cuts off what the file held right after create(), which leaves the bytes of exactly one
    // record.
    good_record = readAll(path()).substr(before.size());
  }
  std::string whole = readAll(path());
  std::string bad_crc = good_record;
  // XOR with a value other than zero always changes the byte. The record keeps its full length, so
  // only the checksum can give it away.
  bad_crc[bad_crc.size() - 1] ^= 0x55;
  // Each tail is what may follow the good records after an interrupted write. The strings with
  // zero bytes are built with an explicit length, as they would otherwise end at the first zero.
  // The last tail announces a length of 0xffffffff with four bytes behind it, so a reader must
  // compare the length with what is left before using it.
  struct Tail {
    const char* what;
    std::string bytes;
  } tails[] = {
      {"a cut header", good_record.substr(0, 5)},
      {"cut data", good_record.substr(0, good_record.size() - 2)},
      {"a wrong checksum", bad_crc},
      {"zero fill", std::string(64, '\0')},
      {"a huge length", std::string("\0\0\0\x0d\xff\xff\xff\xff", 8) + "junk"},
  };
  for (const Tail& t : tails) {
    {
      // Puts the file back to its sound state, since the save further down changes it in every
      // round.
      std::ofstream out(path(), std::ios::binary | std::ios::trunc);
      out << whole;
    }
    appendBytes(path(), t.bytes);
    int n = 0;
    // Reading alone copes with the tail: the record before it is still found.
    EXPECT_EQ(reader().restore(StatusFile::TASKCOUNT, n), StatusFile::STATUS_FILE_OK) << t.what;
    EXPECT_EQ(n, 4) << t.what;

    // Capturing starts before the writer is made, so the message about the tail is caught
    // whichever step writes it.
    CaptureLog log(D_ALWAYS);
    StatusFile w = reader();
    ASSERT_EQ(w.save(StatusFile::STEP_CHILDREN, 2), StatusFile::STATUS_FILE_OK) << t.what;
    EXPECT_NE(log.text().find("incomplete record"), std::string::npos) << t.what;
    // TASKCOUNT and STEP_CHILDREN both hold an int, so their records are equally long. Had the 64
    // zero bytes been left in place, for example, the file would be 64 bytes longer than this.
    EXPECT_EQ(readAll(path()).size(), whole.size() + good_record.size())
        << t.what << ": the tail was cut off";
    int children = 0;
    n = 0;
    // A new object has to reach the record written last. It could not if the tail still stood in
    // between, because reading stops there.
    StatusFile r = reader();
    EXPECT_EQ(r.restore(StatusFile::STEP_CHILDREN, children), StatusFile::STATUS_FILE_OK) << t.what;
    EXPECT_EQ(children, 2) << t.what;
    EXPECT_EQ(r.restore(StatusFile::TASKCOUNT, n), StatusFile::STATUS_FILE_OK) << t.what;
    EXPECT_EQ(n, 4) << t.what;
  }
}

TEST_F(StatusFileTest, AFileTornWhileItWasMadeStartsAfresh) {
  { std::ofstream(path(), std::ios::binary) << "CV"; }
  StatusFile f = reader();
  int v = 0;
  // Two bytes are too few to be judged a foreign file, so the file counts as one without records:
  // EOF, not FAILURE.
  EXPECT_EQ(f.restore(StatusFile::USERID, v), StatusFile::STATUS_FILE_EOF);
  // The save works without another create(), and the new reader below shows that it left a file
  // that can be parsed from the start.
  ASSERT_EQ(f.save(StatusFile::USERID, 9), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(reader().restore(StatusFile::USERID, v), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(v, 9);
}

TEST_F(StatusFileTest, AForeignFileIsNeitherReadNorWritten) {
  // Long enough to be recognised as something else, unlike the two bytes of the test before.
  const std::string foreign = "#!/bin/sh\necho not a status file\n";
  { std::ofstream(path(), std::ios::binary) << foreign; }
  CaptureLog log(D_ALWAYS);
  StatusFile f = reader();
  int v = 0;
  // FAILURE and not EOF, so a caller does not take the file for an empty one and start filling it.
  EXPECT_EQ(f.restore(StatusFile::USERID, v), StatusFile::STATUS_FILE_FAILURE);
  EXPECT_TRUE(f.isBroken());
  EXPECT_EQ(f.save(StatusFile::USERID, 1), StatusFile::STATUS_FILE_FAILURE);
  // Neither the restore nor the refused save changed a byte of the file.
  EXPECT_EQ(readAll(path()), foreign);
}

// The flush of a save waits for the disk. A thread that holds the
// process-wide thread control gives it up meanwhile: otherwise every other
// thread of a daemon that needs the control (the reapers of a restart's
// recovery starters among them) queues behind the disk.
TEST_F(StatusFileTest, ASaveLetsAnotherThreadTakeTheControlWhileItFlushes) {
  StatusFile f{string(kStep)};
  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  // Taken before the other thread starts, so that thread must wait in its own gainControl() until
  // a save gives the control up.
  Thread::gainControl();
  // Atomic because the loop below reads it while the other thread may be setting it.
  std::atomic<bool> ran{false};
  std::thread other([&] {
    Thread::gainControl();
    ran = true;
    Thread::loseControl();
  });
  // Saved until the other thread has had the control; nothing but a save's
  // flush gives it up here.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool saved = true;
  // One save may finish before the other thread gets its turn, hence the repetition. The time
  // limit turns a control that is never given up into a failed check instead of a test that hangs.
  for (int i = 0; saved && !ran && std::chrono::steady_clock::now() < until; ++i)
    saved = f.save(StatusFile::USERID, i) == StatusFile::STATUS_FILE_OK;
  // Noted before the control is released below. After that the other thread gets it in any case,
  // and ran would prove nothing about the saves.
  const bool ran_while_saving = ran;
  // Must come before the join: if no save let the other thread in, it is still waiting for the
  // control and would never end.
  Thread::loseControl();
  other.join();
  EXPECT_TRUE(saved);
  EXPECT_TRUE(ran_while_saving) << "the control was held through every save";
  EXPECT_TRUE(ran);
}

TEST_F(StatusFileTest, WritersInTwoProcessesShareTheFile) {
  StatusFile parent{string(kStep)};
  // Created before the fork, so the child finds the file from its first save on.
  ASSERT_EQ(parent.create(), StatusFile::STATUS_FILE_OK);
  constexpr int kEach = 40;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens the file through an object of its own, as a separate daemon would, and does
    // not use the one it inherited.
    StatusFile child = reader();
    for (int i = 0; i < kEach; ++i)
      if (child.save(StatusFile::ENV, string::format("C%d=x", i)) != StatusFile::STATUS_FILE_OK) _exit(1);
    // Leaves without running the rest of the test program or the destructors the child inherited,
    // such as the one of the temporary directory.
    _exit(0);
  }
  ScopedChild child(pid);
  // The two processes write under different ids, so each one's records can be collected and
  // counted apart, however the writes were interleaved.
  for (int i = 0; i < kEach; ++i)
    ASSERT_EQ(parent.save(StatusFile::PROLOG_ENV, string::format("P%d=y", i)), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(child.exit_code(), 0);

  // The parent's own object sees the child's records too.
  for (StatusFile::status_data id : {StatusFile::ENV, StatusFile::PROLOG_ENV}) {
    Vector<string> got;
    ASSERT_EQ(parent.restore(id, got), StatusFile::STATUS_FILE_OK);
    // A record overwritten by the other process would be missing here. The numbers must also be in
    // order, since one process makes its saves one after another.
    ASSERT_EQ(got.size(), kEach);
    for (int i = 0; i < kEach; ++i)
      EXPECT_STREQ(got[i].c_str(), string::format(id == StatusFile::ENV ? "C%d=x" : "P%d=y", i).c_str());
  }
}

TEST_F(StatusFileTest, AFileMovedAwayIsFollowedAndARemovedOneIsNotWritten) {
  StatusFile a{string(kStep)};
  ASSERT_EQ(a.create(), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(a.save(StatusFile::USERID, 1), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(mkdir(dir.file("terminated").c_str(), 0700), 0);
  std::string moved = dir.file(std::string("terminated/job_status.") + kStep);
  ASSERT_EQ(rename(path().c_str(), moved.c_str()), 0);
  // The object still writes to the file it had open: a rename changes the name and not the file.
  // The record is then read through the new path.
  ASSERT_EQ(a.save(StatusFile::STARTER_PID, 77), StatusFile::STATUS_FILE_OK);
  int pid = 0;
  EXPECT_EQ(StatusFile(StatusFile::by_path, string(moved.c_str())).restore(StatusFile::STARTER_PID, pid),
            StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(pid, 77);

  ASSERT_EQ(unlink(moved.c_str()), 0);
  // On a POSIX system an open file still takes writes after its last name is gone. The save has to
  // notice this and fail, or the record would be lost without a word.
  EXPECT_EQ(a.save(StatusFile::STARTER_PID, 78), StatusFile::STATUS_FILE_FAILURE);
  // The answer is NONE although this object saved the record itself, so what it remembers does not
  // outlive the file.
  EXPECT_EQ(a.restore(StatusFile::STARTER_PID, pid), StatusFile::STATUS_FILE_NONE);
}

TEST_F(StatusFileTest, RemoveLeavesNoFileAndIsRepeatable) {
  StatusFile f{string(kStep)};
  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(f.save(StatusFile::USERID, 3), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(f.remove(), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(f.fileExists(), 0);
  // A file that is already gone counts as removed, so cleanup may run twice.
  EXPECT_EQ(f.remove(), StatusFile::STATUS_FILE_OK);
  int v = 0;
  EXPECT_EQ(f.restore(StatusFile::USERID, v), StatusFile::STATUS_FILE_NONE) << "the cache went with the file";
  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  // The file made anew does not bring back the 3 saved before the removal.
  EXPECT_EQ(f.restore(StatusFile::USERID, v), StatusFile::STATUS_FILE_EOF);
}

// A group's records reach the file as single saves would write them, in one
// append: a reader sees none of them before the commit, all of them after,
// and the bytes are those of the same saves made one by one.
TEST_F(StatusFileTest, AGroupWritesItsRecordsAtOnceAsSingleSavesWould) {
  // Saves a fixed id twice and a repeatable one twice, with a 64-bit value between them, so the
  // comparison covers the order of mixed records. The chain stops at the first save that fails.
  auto saveAll = [](StatusFile& f) {
    return f.save(StatusFile::STATE, 4) == StatusFile::STATUS_FILE_OK &&
           f.save(StatusFile::START_TIME, int64_t{1700000000}) == StatusFile::STATUS_FILE_OK &&
           f.save(StatusFile::ENV, string("A=1")) == StatusFile::STATUS_FILE_OK &&
           f.save(StatusFile::STATE, 5) == StatusFile::STATUS_FILE_OK &&
           f.save(StatusFile::ENV, string("B=2")) == StatusFile::STATUS_FILE_OK;
  };
  std::string single;
  {
    StatusFile f{string(kStep)};
    ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
    ASSERT_TRUE(saveAll(f));
    // Read before the removal below, and kept as the reference for the grouped run. Both runs use
    // the same step id, so the second needs the file gone first.
    single = readAll(path());
    ASSERT_EQ(f.remove(), StatusFile::STATUS_FILE_OK);
  }
  StatusFile f{string(kStep)};
  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  // What create() alone writes. While a group is open the file must stay equal to this.
  const std::string empty = readAll(path());
  {
    // Groups nest: the inner one ends without writing, and the records go out when the outer one
    // ends.
    StatusFile::Group outer(&f);
    {
      StatusFile::Group inner(&f);
      ASSERT_TRUE(saveAll(f));
    }
    EXPECT_EQ(readAll(path()), empty) << "an inner group's end wrote";
    int state = 0;
    EXPECT_EQ(reader().restore(StatusFile::STATE, state), StatusFile::STATUS_FILE_EOF);
  }
  // Equal bytes mean that the group also wrote STATE 4, although STATE 5 replaces it when read.
  // Queued records are not merged.
  EXPECT_EQ(readAll(path()), single);
  int state = 0;
  Vector<string> env;
  StatusFile r = reader();
  EXPECT_EQ(r.restore(StatusFile::STATE, state), StatusFile::STATUS_FILE_OK);
  EXPECT_EQ(state, 5);
  ASSERT_EQ(r.restore(StatusFile::ENV, env), StatusFile::STATUS_FILE_OK);
  ASSERT_EQ(env.size(), 2);
  EXPECT_STREQ(env[1].c_str(), "B=2");
}

// What the object itself reads, commit() and the failures of a group.
TEST_F(StatusFileTest, AGroupIsReadThroughCommittedEarlyAndFailsAsASaveWould) {
  StatusFile f{string(kStep)};
  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  {
    StatusFile::Group g(&f);
    ASSERT_EQ(f.save(StatusFile::USERID, 7), StatusFile::STATUS_FILE_OK);
    int v = 0;
    // A restore through the object first writes out what is queued, which is why the separate
    // reader below finds USERID before any commit.
    EXPECT_EQ(f.restore(StatusFile::USERID, v), StatusFile::STATUS_FILE_OK) << "the object reads its own records";
    EXPECT_EQ(v, 7);
    EXPECT_EQ(reader().restore(StatusFile::USERID, v), StatusFile::STATUS_FILE_OK) << "written before the read";

    ASSERT_EQ(f.save(StatusFile::TASKCOUNT, 3), StatusFile::STATUS_FILE_OK);
    // commit() writes in the middle of the group, and the group goes on to take more records
    // afterwards.
    EXPECT_EQ(g.commit(), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(reader().restore(StatusFile::TASKCOUNT, v), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(g.commit(), StatusFile::STATUS_FILE_OK) << "nothing queued";

    // The kind is checked when save() is called, so this error is not put off until the commit.
    EXPECT_EQ(f.save(StatusFile::USERID, int64_t{1}), StatusFile::STATUS_FILE_FAILURE) << "wrong kind, at once";
    // Success here means no more than that the record is queued. Whether it reaches the file is
    // known from the commit, so a caller that needs to know must look at that result.
    ASSERT_EQ(f.save(StatusFile::STEP_CHILDREN, 2), StatusFile::STATUS_FILE_OK);
    // The file goes away under the object: the queued record cannot be
    // written, and the commit says so.
    ASSERT_EQ(unlink(path().c_str()), 0);
    EXPECT_EQ(g.commit(), StatusFile::STATUS_FILE_FAILURE);
  }
  // The unlinked file is made anew, after the group that failed has ended.
  ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
  {
    StatusFile::Group g(&f);
    ASSERT_EQ(f.save(StatusFile::USERID, 8), StatusFile::STATUS_FILE_OK);
    // remove() drops the queued USERID along with the file, so the end of the group has nothing
    // left to write.
    EXPECT_EQ(f.remove(), StatusFile::STATUS_FILE_OK);
  }
  EXPECT_EQ(f.fileExists(), 0) << "a removed file's queued records do not bring it back";
  // A group may be made over no file at all. It does nothing and its commit succeeds, so code that
  // works with or without a status file can use one path.
  StatusFile::Group none(nullptr);
  EXPECT_EQ(none.commit(), StatusFile::STATUS_FILE_OK);
}

}  // namespace
