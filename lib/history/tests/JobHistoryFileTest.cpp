/*
 * Runs the history files and the route transaction against real files in a temporary directory,
 * and decodes job records to compare them with the jobs they came from. The jobs come from
 * jobtest::make_job, with steps named h1.42.0, h1.42.1 and so on. The fixture's flags start with
 * both accounting bits on, so a test can see exactly which bit a failure clears. Jobs decoded by
 * read_records belong to the test, which releases them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "history/HistoryFileTransaction.h"
#include "history/JobHistoryFile.h"
#include "history/ReservationHistoryFile.h"
#include "job/Job.h"
#include "job/tests/JobTestSupport.h"
#include "net/Machine.h"
#include "reservation/Reservation.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Position 0 is the first step. The walk stops at the first null, so a position past the end
// answers null.
Step* step_at(Job* j, int k) {
  Job::cursor_t c = nullptr;
  Step* s = j->getFirstJobStep(c);
  for (int i = 0; i < k && s; ++i) s = j->getNextJobStep(c);
  return s;
}

int step_count(Job* j) {
  Job::cursor_t c = nullptr;
  int n = 0;
  for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c)) ++n;
  return n;
}

// Answers -1 when stat fails, which keeps a missing file apart from an empty one (0).
off_t file_size(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Every record of a job history file, decoded.
std::vector<Job*> read_records(const std::string& path) {
  // The caller owns the jobs collected here and must pass each to release_element.
  std::vector<Job*> out;
  FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
  // The open can yield an object without a valid descriptor, so both are tested; deleting a null
  // pointer is harmless.
  if (!fd || fd->fd() < 0) {
    delete fd;
    return out;
  }
  CvStream s(fd);
  while (Job* j = JobHistoryFile::readRecord(s)) out.push_back(j);
  return out;
}

class JobHistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    // Ends the test before any path is built on a directory that was not made.
    ASSERT_FALSE(dir.path().empty());
  }
  TempDir dir{"cvrhist"};
  // The history files clear bits in this very variable. As a fixture member it outlives the file
  // objects that the tests create.
  std::atomic<int> flags{HistoryFile::A_ON | HistoryFile::A_RES};
};

TEST(HistoryFileTransactionTest, AdmitsEverythingButTheOtherSteps) {
  Ref<Job> h(jobtest::make_job(3, 1, 1), "test");
  // enableRoute is called directly, so the transaction is neither installed nor counted and can
  // live on the stack.
  HistoryFileTransaction tx(string("h1.42.1"));
  struct Case {
    const char* what;
    Element* e;
    int admitted;
  } cases[] = {
      {"null element", nullptr, 0},
      {"the ended step", step_at(h.get(), 1), 1},
      {"another step", step_at(h.get(), 2), 0},
      {"the job", h.get(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(tx.enableRoute(c.e), c.admitted) << c.what;
}

TEST_F(JobHistoryFileTest, RecordHoldsTheJobWithOnlyTheEndedStep) {
  Ref<Job> h(jobtest::make_job(3, 1, 1), "test");
  Step* ended = step_at(h.get(), 1);
  ended->_state = Step::STATE_COMPLETED;
  ended->acctFlags(Step::ACCTING_ON);
  std::string path = dir.file("history");
  {
    JobHistoryFile file(string(path.c_str()), flags);
    ASSERT_EQ(file.append(ended), 1);
    // A second record for another step of the same job shows that each append filters by its own
    // step.
    ASSERT_EQ(file.append(step_at(h.get(), 2)), 1);
  }
  // Steps 1 and 2 were appended and step 0 was not, so only position 0 must still have the flag
  // clear.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(step_at(h.get(), i)->historyWritten(), i != 0) << "step " << i;
  std::vector<Job*> got = read_records(path);
  ASSERT_EQ(got.size(), 2u);
  // The first record came from step 1. As the only step admitted, it stands at position 0 in the
  // decoded job.
  Job* j = got[0];
  ASSERT_EQ(step_count(j), 1);
  Step* s = step_at(j, 0);
  // Both sides are held as text, so that one loop can compare names, numbers and dates alike.
  struct Field {
    const char* name;
    std::string written;
    std::string read;
  } fields[] = {
      {"job id", h.get()->id().c_str(), j->id().c_str()},
      {"job name", h.get()->name().c_str(), j->name().c_str()},
      {"submit host", h.get()->submitHost().c_str(), j->submitHost().c_str()},
      {"queue date", std::to_string(h.get()->queueDate()), std::to_string(j->queueDate())},
      {"step id", "h1.42.1", s->id().c_str()},
      {"step name", ended->_name.c_str(), s->_name.c_str()},
      {"step state", std::to_string(Step::STATE_COMPLETED), std::to_string(s->state())},
      {"completion code", std::to_string(ended->_completion_code), std::to_string(s->_completion_code)},
      {"accounting flags", std::to_string(Step::ACCTING_ON), std::to_string(s->acctFlags())},
      // The record is written before the flag is set.
      {"history-written flag", "0", std::to_string(s->historyWritten())},
      {"dispatch time", std::to_string(ended->_dispatch_time), std::to_string(s->_dispatch_time)},
  };
  for (const Field& f : fields) EXPECT_EQ(f.read, f.written) << f.name;
  EXPECT_TRUE(step_at(got[1], 0)->id() == "h1.42.2");
  for (Job* r : got) release_element(r);
  // Successful appends must leave job accounting on.
  EXPECT_EQ(flags.load() & HistoryFile::A_ON, HistoryFile::A_ON);
}

// The record of a step that ran names the machines it ran on, in its nodes
// and in its own machine list. A reader that knows none of them (a command
// reading a daemon's file) still reads the record, and finds the machines
// with what each gave the step.
TEST_F(JobHistoryFileTest, ARecordOfAStepThatRanReadsBackWhereItsMachinesAreUnknown) {
  Ref<Job> h(jobtest::make_job(1, 1, 1), "test");
  Step* ended = step_at(h.get(), 0);
  ended->_state = Step::STATE_COMPLETED;
  std::string path = dir.file("history");
  {
    JobHistoryFile file(string(path.c_str()), flags);
    ASSERT_EQ(file.append(ended), 1);
  }
  // The writer's machines are not the reader's.
  Machine::clearRegistry();
  std::vector<Job*> got = read_records(path);
  ASSERT_EQ(got.size(), 1u);
  Step* s = step_at(got[0], 0);
  // Stops here if the step was lost in routing, since the lines below dereference it; the node is
  // checked the same way.
  ASSERT_NE(s, nullptr);
  Node* n = s->getNode(0);
  ASSERT_NE(n, nullptr);
  // A missing machine or message reads as "none", so that the field fails by name and no null
  // pointer is followed.
  struct Field {
    const char* name;
    std::string written;
    std::string read;
  } fields[] = {
      {"node machines", "2", std::to_string(n->machineCount())},
      {"m1's usage count", "2", n->machineUsage("m1") ? std::to_string(n->machineUsage("m1")->count()) : "none"},
      {"m1's virtual address", "10.0.0.1",
       n->machineUsage("m1") ? std::string(n->machineUsage("m1")->virtualAddress().c_str()) : "none"},
      {"step machines", "2", std::to_string(s->machineCount())},
      {"m0's status message", "started on m0",
       s->machineStatus("m0") && s->machineStatus("m0")->messages().size() > 0
           ? std::string(s->machineStatus("m0")->messages()[0].c_str())
           : "none"},
  };
  for (const Field& f : fields) EXPECT_EQ(f.read, f.written) << f.name;
  for (Job* r : got) release_element(r);
}

TEST_F(JobHistoryFileTest, FileThatCannotBeOpenedSwitchesJobAccountingOff) {
  // This path exists but cannot be opened as a file for writing, unlike the missing directory,
  // where nothing is found at all.
  ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing directory", dir.file("nodir/history")},
      {"a directory", dir.file("adir")},
      {"no path", ""},
  };
  for (const Case& c : cases) {
    Ref<Job> h(jobtest::make_job(1, 1, 1), "test");
    // Set again for each case, because the failure in the case before has cleared A_ON.
    flags = HistoryFile::A_ON | HistoryFile::A_RES;
    // Capturing starts before the file object exists, because its constructor already tries to
    // open the path.
    CaptureLog log(D_ALWAYS);
    JobHistoryFile file(string(c.path.c_str()), flags);
    EXPECT_EQ(file.descriptor(), nullptr) << c.what;
    EXPECT_EQ(file.append(step_at(h.get(), 0)), 0) << c.what;
    // Only the job bit goes; reservation accounting must survive a failure of the job history
    // file.
    EXPECT_EQ(flags.load(), HistoryFile::A_RES) << c.what;
    EXPECT_EQ(file.acctEnabled(), 0) << c.what;
    // The number is left unchecked here, since the cause differs between the cases.
    EXPECT_NE(log.text().find("Cannot open history file " + c.path + ". errno = "), std::string::npos) << c.what;
    // The number is 2 in all three cases, even for the directory, because append() reports ENOENT
    // whenever there is no descriptor.
    EXPECT_NE(log.text().find("Writing h1.42[myjob] to history file FAILED, errno = 2.\n"), std::string::npos)
        << c.what;
  }
}

TEST_F(JobHistoryFileTest, ShippingHoldsTheLockUntilComplete) {
  Ref<Job> h(jobtest::make_job(1, 1, 1), "test");
  std::string path = dir.file("history");
  JobHistoryFile file(string(path.c_str()), flags);
  struct Case {
    // The cases depend on their order: "kept" appends a record and completes with 0, which leaves
    // it in the file, so "acknowledged" finds it there without an append and empties the file with
    // 1.
    const char* what;
    bool append_first;
    int truncate;
    int init;
    bool emptied;
  } cases[] = {
      {"empty file", false, 0, -1, true},
      {"kept", true, 0, 1, false},
      {"acknowledged", false, 1, 1, true},
  };
  for (const Case& c : cases) {
    if (c.append_first) {
      ASSERT_EQ(file.append(step_at(h.get(), 0)), 1);
    }
    EXPECT_EQ(file.init(), c.init) << c.what;
    // The lock's value is 0 while it is held and 1 when it is free. It must be held even when
    // init() answers -1 for an empty file.
    EXPECT_EQ(file.lock.value(), 0) << c.what << ": the lock is held while shipping";
    if (c.init == 1) {
      // With something to ship, the descriptor must stand at the start of the file, or the records
      // before its position would be missed.
      EXPECT_EQ(lseek(file.descriptor()->fd(), 0, SEEK_CUR), 0) << c.what;
    }
    file.complete(c.truncate);
    EXPECT_EQ(file.lock.value(), 1) << c.what;
    EXPECT_EQ(file_size(path) == 0, c.emptied) << c.what;
  }
  // With accounting off the shipped file is closed.
  flags = 0;
  EXPECT_EQ(file.init(), -1);
  file.complete(0);
  EXPECT_EQ(file.descriptor(), nullptr);
}

TEST_F(JobHistoryFileTest, NoFileToShipAnswersMinusTwo) {
  JobHistoryFile file(string(dir.file("nodir/history").c_str()), flags);
  EXPECT_EQ(file.init(), -2);
  // complete() is also called after an answer of -2, and the lock must be free afterwards.
  file.complete(1);
  EXPECT_EQ(file.lock.value(), 1);
}

TEST_F(JobHistoryFileTest, HistoryWrittenFlagTravelsWithTheStepOnlyWhenSet) {
  Ref<Job> h(jobtest::make_job(1, 1, 1), "test");
  Step* step = step_at(h.get(), 0);
  // The same step is encoded before and after the flag is set, so the flag alone accounts for the
  // difference in size.
  std::string plain = jobtest::encode_framed(step);
  step->historyWritten(1);
  std::string written = jobtest::encode_framed(step);
  EXPECT_GT(written.size(), plain.size());
  struct Case {
    const char* what;
    // These are references, so both strings have to outlive the table; they are declared above it.
    const std::string& bytes;
    int flag;
  } cases[] = {{"flag set", written, 1}, {"flag clear: the former form", plain, 0}};
  for (const Case& c : cases) {
    // The step is counted, so it is made on the heap and given up through rel_ref.
    auto* back = new Step;
    back->get_ref("test");
    EXPECT_TRUE(jobtest::decode_into(c.bytes, *back)) << c.what;
    EXPECT_EQ(back->historyWritten(), c.flag) << c.what;
    back->rel_ref("test");
  }
}

// A record whose writing fails part way (the file may grow only `room`
// bytes more, as on a full disk) leaves the file as it was: the records
// before it and after it read back.
TEST_F(JobHistoryFileTest, ARecordThatCannotBeWrittenWholeIsCutOffAgain) {
  Ref<Job> h(jobtest::make_job(3, 1, 1), "test");
  // A record of several blocks, so that whole blocks reach the file first.
  step_at(h.get(), 1)->_name = string(std::string(3 * 4096, 'n').c_str());
  std::string path = dir.file("history");
  JobHistoryFile file(string(path.c_str()), flags);
  ASSERT_EQ(file.append(step_at(h.get(), 0)), 1);
  // A record is already in the file, so cutting back to this size differs from emptying the file.
  off_t before = file_size(path);
  struct Case {
    const char* what;
    rlim_t room;
  } cases[] = {{"within the first block", 100}, {"after whole blocks", 4096 + 100}};
  for (const Case& c : cases) {
    // The size limit is set in a child process, so that it does not bind the parent, which has to
    // append again later.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Beyond the limit a write fails with EFBIG instead of a signal.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {static_cast<rlim_t>(before) + c.room, static_cast<rlim_t>(before) + c.room};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      int rc = file.append(step_at(h.get(), 1));
      // Exit code 0 means that the append answered 0 and switched accounting off, 1 that it did
      // not, and 3 that the limit could not be set. _exit skips the destructors, so the child's
      // copy of the fixture does not clean up the parent's directory.
      _exit(rc == 0 && (flags.load() & HistoryFile::A_ON) == 0 ? 0 : 1);
    }
    int status = -1;
    pid_t done = 0;
    // waitpid with WNOHANG answers 0 while the child runs. A thousand rounds of 10 ms allow about
    // ten seconds before the child counts as hung.
    for (int i = 0; i < 1000 && done == 0; ++i) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      kill(child, SIGKILL);
      // The killed child still has to be waited for, or it would remain as a zombie.
      waitpid(child, &status, 0);
      FAIL() << c.what << ": the append did not end";
    }
    // A child ended by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << ": the append answered written or left accounting on";
    EXPECT_EQ(file_size(path), before) << c.what;
  }
  // The child changed only its own copy of the flags and of the file object; the parent appends
  // with accounting still on.
  ASSERT_EQ(file.append(step_at(h.get(), 2)), 1);
  std::vector<Job*> got = read_records(path);
  // Steps 0 and 2 remain. A remnant of step 1 between them would have stopped the reader before
  // the second record.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(step_at(got[0], 0)->id() == "h1.42.0");
  EXPECT_TRUE(step_at(got[1], 0)->id() == "h1.42.2");
  for (Job* r : got) release_element(r);
}

TEST_F(JobHistoryFileTest, ReservationFileThatCannotBeOpenedSwitchesReservationAccountingOff) {
  ReservationHistoryFile file(string(dir.file("nodir/reservation_history").c_str()), flags);
  Vector<string> texts(0, 1);
  texts.insert(string("an occurrence\n"));
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(file.appendTexts(string("h1.r.7"), texts), 0);
  // Only A_RES is cleared; job accounting stays on.
  EXPECT_EQ(flags.load(), HistoryFile::A_ON);
  EXPECT_NE(log.text().find("RES: Writing h1.r.7 to reservation history file FAILED, errno = 2.\n"),
            std::string::npos);
}

TEST_F(JobHistoryFileTest, AReservationIsNotCountedAsRecorded) {
  std::string path = dir.file("reservation_history");
  ReservationHistoryFile file(string(path.c_str()), flags);
  Reservation r(string("h1.r.7"));
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(file.append(&r), 0);
  EXPECT_NE(log.text().find("RES: Reservation histories are not recorded yet; h1.r.7 is not written to " + path +
                            ".\n"),
            std::string::npos);
  EXPECT_EQ(flags.load(), HistoryFile::A_ON | HistoryFile::A_RES) << "nothing failed";
  // A size of 0 and not -1 shows that the file was created when it was opened, but received
  // nothing.
  EXPECT_EQ(file_size(path), 0);
}

TEST_F(JobHistoryFileTest, ReservationTextsAreAppendedInOrder) {
  std::string path = dir.file("reservation_history");
  ReservationHistoryFile file(string(path.c_str()), flags);
  Vector<string> texts(0, 2);
  texts.insert(string("first occurrence\n"));
  texts.insert(string("second occurrence\n"));
  EXPECT_EQ(file.appendTexts(string("h1.r.7"), texts), 1);
  // The line breaks come from the texts themselves; the writer adds no separator.
  EXPECT_EQ(read_file(path), "first occurrence\nsecond occurrence\n");
}

}  // namespace
