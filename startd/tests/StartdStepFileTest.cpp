// The step's status file records: the save at admission and the rebuild
// after a restart of the daemon, a file that is damaged or incomplete, and
// the move of the step's files into the terminated directory, also when an
// account that owns none of them has appeared since start-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "config/CvMachine.h"
#include "net/PeerIdentity.h"
#include "net/LocalHost.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Task.h"
#include "spool/StatusFile.h"
#include "spool/UsageFile.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/testing/TempDir.h"

namespace {

const char* kHost = "schedd.example";
// The id is the host followed by the job number 7 and the step number 2. The rebuild test expects
// these parts back, so the prefix must stay equal to kHost.
const char* kStepId = "schedd.example.7.2";

// A failure of stat() for whatever reason counts as "not there", not just a missing file.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An existing file is emptied, so what is written next starts from nothing. The ASSERT returns
// from this helper alone, before close() could be given a bad descriptor.
void touch(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// What a step knows that its status file must bring back.
struct Fields {
  const char* name;
  Status::state_code state;
  const char* class_name;
  const char* parent;
  // This count is saved apart from the list of names and may differ from it: one row has 3
  // children here and gets two names back.
  int children;
  int level;
  int uid;
  // The CPU limits are 64-bit, and the row without limits carries -1 in both, which must survive
  // the file unchanged.
  int64_t soft;
  int64_t hard;
  int starter_pid;
  int tasks;
  int key;
  int64_t dispatch;
  int hstate;
  int wall_clock;
  int preemptable;
  int acct;
  int oldest;
  bool master;
  const char* child_text;         // record 109 as written
  const char* children_restored;  // all_children joined by '|'
};

class StartdStepFileTest : public ::testing::Test {
 protected:
  // The daemon's terminated directory is placed inside the test's own temporary directory. The
  // fixture is built anew for every test, so mkdir() must succeed here.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    status_path_ = dir_.path() + "/job_status." + kStepId;
    daemon_.terminated_dir = string((dir_.path() + "/terminated").c_str());
    ASSERT_EQ(mkdir(daemon_.terminated_dir.c_str(), 0755), 0);
  }

  // Writes the status file of a step with the fields of f, as admission
  // and the start of the starter do. The step's children are those of
  // children_restored; child_text, when set, replaces the list written.
  void write(const Fields& f) {
    Job* j = Job::createNew();
    j->get_ref("test");
    j->id(string::format("%s.7", kHost));
    j->scheddHost(kHost);
    auto* s = new StartdStep;
    s->id(kStepId);
    j->addStep(s);
    // Whether this node is the primary one is not set directly. It follows from a node with a
    // MASTER task, and the rebuilt step must then have is_primary_node at 1.
    if (f.master) {
      auto* n = new Node;
      auto* t = new Task;
      t->taskType(Task::MASTER);
      n->addTask(t);
      s->addNode(n);
    }
    s->class_name = f.class_name;
    s->_parent_node = f.parent;
    s->_children = f.children;
    s->_level = f.level;
    s->_uid = static_cast<unsigned>(f.uid);
    s->soft_cpu_step_limit = f.soft;
    s->hard_cpu_step_limit = f.hard;
    s->_taskcount = f.tasks;
    s->jobKey(f.key);
    s->dispatchTime(static_cast<time_t>(f.dispatch));
    s->_hstate = static_cast<Status::state_code>(f.hstate);
    s->startdEnforceWallClock(f.wall_clock);
    s->adapter_preemptable = f.preemptable;
    s->acctFlags(f.acct);
    s->setOldestCVVersion(f.oldest);
    std::string names = f.children_restored;
    // Splits the names at '|'. For "left.example|right.example" the first bar is at 12, so
    // left.example is inserted and at becomes 13; no further bar is found, end becomes 26,
    // right.example is inserted and at is 27, past the end. The test for an empty string keeps a
    // leaf from getting one child with an empty name.
    for (size_t at = 0; !names.empty() && at <= names.size();) {
      size_t end = names.find('|', at);
      if (end == std::string::npos) end = names.size();
      s->all_children.insert(string(names.substr(at, end - at).c_str()));
      at = end + 1;
    }
    // The file is created empty before the StatusFile is opened on its path, which also clears
    // what a former row may have left.
    touch(status_path_);
    s->status_file = new StatusFile(StatusFile::by_path, string(status_path_.c_str()));
    EXPECT_NE(s->saveToFile(), StatusFile::STATUS_FILE_FAILURE) << f.name;
    StatusFile& sf = *s->status_file;
    // The state and the starter's pid are saved one by one after saveToFile(), with the checkpoint
    // records below. The caller's f.state and f.starter_pid thus reach the file without being set
    // on the step.
    EXPECT_EQ(sf.save(StatusFile::STATE, static_cast<int>(f.state)), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(sf.save(StatusFile::STARTER_PID, f.starter_pid), StatusFile::STATUS_FILE_OK);
    for (auto id : {StatusFile::CHECKPOINTING, StatusFile::CKPT_START_TIME, StatusFile::CKPT_END_TIME,
                    StatusFile::CKPT_RETURN_CODE})
      EXPECT_EQ(sf.save(id, 0), StatusFile::STATUS_FILE_OK);
    // Saved after saveToFile() has written the list built from all_children, so that this text is
    // the one a rebuild finds.
    if (f.child_text) {
      EXPECT_EQ(sf.save(StatusFile::CHILDREN_LIST, string(f.child_text)), StatusFile::STATUS_FILE_OK);
    }
    // Gives back the reference taken at the top. What the tests go on with is the file on disk,
    // not this step.
    j->rel_ref("test");
  }

  // A fresh record rebuilt from the file; the caller drops it with unref.
  StartdStep* rebuild(bool& ok, const std::string& usage_dir) {
    auto* r = new StartdStep;
    // reconstruct() gets pointers into local copies, so nothing it might do to the buffers can
    // reach status_path_ or the caller's string.
    std::string path = status_path_;
    std::string d = usage_dir;
    ok = r->reconstruct(&path[0], &d[0]);
    // The record is returned whether or not the rebuild worked, so a caller has to drop it after a
    // failure too.
    return r;
  }

  // The directory is declared before the daemon and so is destroyed after it; the daemon's
  // terminated directory lies inside it.
  TempDir dir_;
  std::string status_path_;
  Startd daemon_{1};
};

// An empty vector gives an empty string, the same form that children_restored has for a step
// without children, so the two can be compared directly.
std::string joined(Vector<string>& v) {
  std::string out;
  for (int i = 0; i < v.size(); ++i) out += (i ? "|" : "") + std::string(v[i].c_str());
  return out;
}

TEST_F(StartdStepFileTest, SavedStepIsRebuiltWithItsFields) {
  // In the last row the list is written with two blanks before c.example. The empty name between
  // them ends the list, so a.example and b.example come back and c.example does not, while the
  // saved count of 3 is kept.
  const Fields cases[] = {
      {"running root of a tree", Status::STATE_RUNNING, "batch", "", 2, 0, 0, 3600, 7200, 4321, 4, 17, 1712345678,
       Status::STATE_RUNNING, 1, 1, Step::ACCTING_ON, 231, true, nullptr, "left.example|right.example"},
      {"pending leaf without limits", Status::STATE_PENDING, "small", "parent.example", 0, 2, 65534, -1, -1, 0, 1, 0,
       1, Status::STATE_UNINITIALIZED, 0, 0, 0, -1, false, nullptr, ""},
      {"children after an empty name", Status::STATE_SUSPENDED, "c", "p", 3, 1, 1, 5, 10, 99, 2, 3, 42,
       Status::STATE_SUSPENDED, 0, 1, Step::ACCTING_DETAIL, 230, false, "a.example b.example  c.example",
       "a.example|b.example"},
  };
  for (const Fields& f : cases) {
    SCOPED_TRACE(f.name);
    write(f);
    // Starts as false, so the assertion below passes only if the rebuild reports success itself.
    bool ok = false;
    StartdStep* r = rebuild(ok, dir_.path());
    ASSERT_TRUE(ok);
    ASSERT_NE(r->job(), nullptr);
    EXPECT_EQ(std::string(r->id().c_str()), kStepId);
    EXPECT_EQ(r->number(), 2);
    EXPECT_EQ(r->job()->number(), 7);
    EXPECT_EQ(std::string(r->job()->scheddHost().c_str()), kHost);
    ASSERT_NE(r->_status, nullptr);
    // The rebuilt step must have one Status for this machine: the one it points to and the one
    // found under the local host name are the same object. Two separate ones would let later
    // changes go to the wrong copy.
    EXPECT_EQ(r->_status, r->machineStatus(local_host_name().c_str()));
    EXPECT_EQ(r->_status->state(), f.state);
    // The Status shares the step's status file and dispatch usage instead of having its own, so
    // saves made through either end up in the same place.
    EXPECT_EQ(r->_status->statusFile(), r->status_file);
    EXPECT_EQ(r->_status->dispatchUsage(), r->dispatchUsage());
    EXPECT_EQ(std::string(r->class_name.c_str()), f.class_name);
    EXPECT_EQ(std::string(r->_parent_node.c_str()), f.parent);
    EXPECT_EQ(r->_children, f.children);
    EXPECT_EQ(r->_level, f.level);
    EXPECT_EQ(r->_uid, static_cast<unsigned>(f.uid));
    // The uid is kept in the step and is also carried into the credential of the rebuilt job; both
    // have to agree with the file.
    EXPECT_EQ(r->job()->credential()->uid(), static_cast<uid_t>(f.uid));
    EXPECT_EQ(r->soft_cpu_step_limit, f.soft);
    EXPECT_EQ(r->hard_cpu_step_limit, f.hard);
    EXPECT_EQ(r->StarterPid, f.starter_pid);
    EXPECT_EQ(r->_taskcount, f.tasks);
    EXPECT_EQ(r->jobKey(), f.key);
    EXPECT_EQ(static_cast<int64_t>(r->dispatchTime()), f.dispatch);
    // The file brings back the role of the node as a flag, 1 for the row written with a MASTER
    // task and 0 for the others.
    EXPECT_EQ(r->is_primary_node, f.master ? 1 : 0);
    EXPECT_EQ(static_cast<int>(r->_hstate), f.hstate);
    EXPECT_EQ(r->startdEnforceWallClock(), f.wall_clock);
    EXPECT_EQ(r->adapter_preemptable, f.preemptable);
    EXPECT_EQ(r->acctFlags(), f.acct);
    EXPECT_EQ(r->getOldestCVVersion(), f.oldest);
    EXPECT_EQ(joined(r->all_children), f.children_restored);
    r->unref("test");
    unlink(status_path_.c_str());
  }
}

TEST_F(StartdStepFileTest, DamagedOrIncompleteFileDoesNotRebuildTheStep) {
  const Fields f = {"base", Status::STATE_RUNNING, "batch", "", 0, 0, 0, 1, 2, 10, 1, 1, 100,
                    Status::STATE_RUNNING, 0, 0, 0, 231, false, nullptr, ""};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the damaging lambdas capture nothing; all they
    // need is the path.
    void (*damage)(const std::string& path);
  } cases[] = {
      {"not a status file",
       [](const std::string& p) {
         int fd = open(p.c_str(), O_WRONLY | O_TRUNC);
         // The leading :: is needed, since inside the fixture write would name its own method. The
         // text is 20 characters long, and the count checks that all of it was written.
         ASSERT_EQ(::write(fd, "garbage, not records", 20), 20);
         close(fd);
       }},
      {"cut short inside the records",
       [](const std::string& p) {
         struct stat st;
         ASSERT_EQ(stat(p.c_str(), &st), 0);
         // Half the size lands within the records: the beginning of the file is still good, and
         // the rebuild must notice that the rest is missing.
         ASSERT_EQ(truncate(p.c_str(), st.st_size / 2), 0);
       }},
      {"only the header", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 8), 0); }},
      {"empty", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }},
      {"no file at all", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(f);
    c.damage(status_path_);
    // Starts as true, the opposite of the test before, so that the failure has to come from
    // reconstruct().
    bool ok = true;
    StartdStep* r = rebuild(ok, dir_.path());
    EXPECT_FALSE(ok);
    r->unref("test");
    // For the row that deleted the file there is nothing left to unlink, so the result is not
    // looked at.
    unlink(status_path_.c_str());
  }
}

TEST_F(StartdStepFileTest, TreeRecordsMayBeMissingButNotTheChildList) {
  // A file written by hand: the required records, then with or without the
  // records of the tree and the child list.
  struct Case {
    // These two flags are independent. The list without the tree records is rebuilt, the tree
    // records without the list are not, so it is the list alone that decides.
    bool tree_records;
    bool child_list;
    bool rebuilt;
  } cases[] = {{false, true, true}, {true, false, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tree " << c.tree_records << " children " << c.child_list);
    touch(status_path_);
    {
      // The block ends the life of this file object before the rebuild opens the same path.
      StatusFile sf(StatusFile::by_path, string(status_path_.c_str()));
      const int ok = StatusFile::STATUS_FILE_OK;
      ASSERT_EQ(sf.save(StatusFile::STATE, static_cast<int>(Status::STATE_RUNNING)), ok);
      ASSERT_EQ(sf.save(StatusFile::CLASS_NAME, string("batch")), ok);
      ASSERT_EQ(sf.save(StatusFile::SCHEDD_HOST, string(kHost)), ok);
      ASSERT_EQ(sf.save(StatusFile::PARENT_NODE_NAME, string("")), ok);
      ASSERT_EQ(sf.save(StatusFile::USERID, 0), ok);
      ASSERT_EQ(sf.save(StatusFile::STEP_SOFT_CPU_LIMIT, static_cast<int64_t>(5)), ok);
      ASSERT_EQ(sf.save(StatusFile::STEP_HARD_CPU_LIMIT, static_cast<int64_t>(6)), ok);
      // These records hold plain integers, and their value 1 does not matter to the checks below.
      // They are there because the file is to lack nothing but the records under test.
      for (auto id : {StatusFile::STARTER_PID, StatusFile::TASKCOUNT, StatusFile::JOB_KEY, StatusFile::CHECKPOINTING,
                      StatusFile::CKPT_START_TIME, StatusFile::CKPT_END_TIME, StatusFile::CKPT_RETURN_CODE})
        ASSERT_EQ(sf.save(id, 1), ok);
      ASSERT_EQ(sf.save(StatusFile::DISPATCH_TIME, static_cast<int64_t>(77)), ok);
      if (c.tree_records) {
        ASSERT_EQ(sf.save(StatusFile::STEP_HLEVEL, 3), ok);
        ASSERT_EQ(sf.save(StatusFile::STEP_CHILDREN, 1), ok);
      }
      if (c.child_list) {
        ASSERT_EQ(sf.save(StatusFile::CHILDREN_LIST, string("")), ok);
      }
    }
    bool ok = false;
    StartdStep* r = rebuild(ok, dir_.path());
    EXPECT_EQ(ok, c.rebuilt);
    if (ok) {
      // The one row that gets this far has no level record, so the rebuilt step keeps -1. The
      // limits 5 and 6 show that the records around the gap were still read.
      EXPECT_EQ(r->_level, -1) << "no place in a tree, the default";
      EXPECT_EQ(r->soft_cpu_step_limit, 5);
      EXPECT_EQ(r->hard_cpu_step_limit, 6);
    }
    r->unref("test");
    unlink(status_path_.c_str());
  }
}

TEST_F(StartdStepFileTest, MoveFilesPutsBothFilesInTheTerminatedDirectory) {
  const Fields f = {"base", Status::STATE_COMPLETED, "batch", "", 0, 0, 0, 1, 2, 10, 1, 1, 100,
                    Status::STATE_COMPLETED, 0, 0, 0, 231, false, nullptr, ""};
  // The usage file is expected next to the status file, because rebuild() is given the same
  // directory for usages.
  const std::string usage_path = dir_.path() + "/job_usage." + kStepId;
  const std::string t = std::string(daemon_.terminated_dir.c_str());
  // Each file moves independently of the other: a missing usage file must not keep the status file
  // from moving, and with neither file present the call must still leave the step in order.
  struct Case {
    const char* name;
    bool usage_file;
    bool status_file_removed;
  } cases[] = {{"both files", true, false}, {"no usage file", false, false}, {"no files at all", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(f);
    bool ok = false;
    StartdStep* r = rebuild(ok, dir_.path());
    ASSERT_TRUE(ok);
    ASSERT_NE(r->dispatchUsage(), nullptr);
    ASSERT_NE(r->dispatchUsage()->usage_file, nullptr);
    if (c.usage_file) {
      // After a rebuild the step has a usage file object, but the file itself appears on disk
      // through this write. Rows that skip it have the object and no file.
      ASSERT_EQ(r->dispatchUsage()->usage_file->fileWrite(), UsageFile::USAGE_FILE_OK);
    }
    // Removed after the rebuild, so the step still holds a file object whose file has gone by the
    // time it is moved.
    if (c.status_file_removed) unlink(status_path_.c_str());
    r->move_files();
    // After the move the step, its Status and its dispatch usage hold no file objects any more,
    // even in the rows where a file was missing. Clearing just one of the two status file pointers
    // would leave the other behind.
    EXPECT_EQ(r->status_file, nullptr);
    EXPECT_EQ(r->_status->statusFile(), nullptr);
    EXPECT_EQ(r->dispatchUsage()->usage_file, nullptr);
    EXPECT_FALSE(exists(status_path_));
    EXPECT_FALSE(exists(usage_path));
    // A file arrives in the terminated directory exactly when it existed before, so a missing one
    // is not replaced by an empty one.
    EXPECT_EQ(exists(t + "/job_status." + kStepId), !c.status_file_removed);
    EXPECT_EQ(exists(t + "/job_usage." + kStepId), c.usage_file);
    // A second move has nothing left to move.
    r->move_files();
    r->unref("test");
    // The terminated directory is shared by the rows. Without this, the usage file moved by the
    // first row would still be found when the second expects none.
    unlink((t + "/job_status." + kStepId).c_str());
    unlink((t + "/job_usage." + kStepId).c_str());
  }
}

// The execute directory is root's and sticky, the step's files are root's
// 0600, and the terminated directory was given to root at start-up (no
// product account configured here). An account that appears since then
// under the product account's default name owns none of them: the files
// still move, as the identity the directory was given.
TEST_F(StartdStepFileTest, MoveFilesKeepsTheIdentityOfStartUpWhenAccountsChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the files and take another identity";
  const Fields f = {"base", Status::STATE_COMPLETED, "batch", "", 0, 0, 0, 1, 2, 10, 1, 1, 100,
                    Status::STATE_COMPLETED, 0, 0, 0, 231, false, nullptr, ""};
  // With the sticky bit, a file in this directory can be renamed or removed by its owner, the
  // directory's owner or root. A move tried as another account would therefore fail on root's
  // files, which is what makes the identity visible.
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  // The destructor resets the account even when an ASSERT leaves the test early, so the setting
  // does not reach later tests. It is set after SetUp() has prepared the daemon, as an account
  // that appears later would be.
  struct ProductAccount {
    ProductAccount() { PeerIdentity::setProductAccount("nobody"); }
    ~ProductAccount() { PeerIdentity::setProductAccount(nullptr); }
  } account;
  const std::string t = std::string(daemon_.terminated_dir.c_str());
  write(f);
  bool ok = false;
  StartdStep* r = rebuild(ok, dir_.path());
  ASSERT_TRUE(ok);
  ASSERT_EQ(r->dispatchUsage()->usage_file->fileWrite(), UsageFile::USAGE_FILE_OK);
  r->move_files();
  r->unref("test");
  // Both halves are checked: the files must be gone from the old place and present in the new one,
  // so neither a copy nor a plain removal would pass.
  EXPECT_FALSE(exists(status_path_));
  EXPECT_FALSE(exists(dir_.path() + "/job_usage." + kStepId));
  EXPECT_TRUE(exists(t + "/job_status." + kStepId));
  EXPECT_TRUE(exists(t + "/job_usage." + kStepId));
}

}  // namespace
