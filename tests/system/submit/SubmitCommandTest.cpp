// The submit command as a program, against a scheduling daemon played in
// this process: the job id it prints, the job, executables and job command
// file the daemon receives, the submitter's authenticated identity as the
// job's owner, the one-line message and exit status of every failure, and
// the daemon's job list settling a conversation that ended before its last
// answer.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/CvSocket.h"
#include "job/Credential.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/submit/FakeSchedd.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {


// Sets the mode with chmod after the write, so the umask doesn't affect the result. An existing
// file is truncated first, which lets configure() replace an earlier configuration.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}


// Two steps that take different paths. The first names no executable, so the command file itself
// is what it runs; the second runs prog with arguments. The class stands before the first step
// line, yet the second step is expected to have it too.
const char kScript[] =
    "#!/bin/sh\n"
    "#CORVA job_name = pair\n"
    "#CORVA class = short\n"
    "#CORVA step\n"
    "#CORVA step_name = second\n"
    "#CORVA executable = prog\n"
    "#CORVA arguments = one two\n"
    "#CORVA step\n"
    "echo running\n";
const char kProgram[] = "#!/bin/sh\nexit 0\n";

// Each test gets its own directory, daemon and configuration, and runs the real program through
// submit(). The daemon lives in the test process, so a test can read what it received directly
// after the command ends.
class SubmitCommand : public MungeFixture {
 protected:
  void SetUp() override {
    MungeFixture::SetUp();
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    // The owner test runs the command as another user, who must be able to enter this directory
    // and read the files in it.
    chmod(dir.path().c_str(), 0755);
    // The daemon has to be started before configure(), because the port it answers is written into
    // the configuration.
    port = schedd.start();
    ASSERT_GT(port, 0);
    configure(port);
    write_file(dir.file("job.cmd"), kScript);
    write_file(dir.file("prog"), kProgram, 0755);
  }
  // Two files in a chain: the first, named by CORVA_CONFIG, only points to the second, which holds
  // the port. A test can call this again to send the command elsewhere, or remove the second file
  // to break the chain.
  void configure(int schedd_port) {
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_file(dir.file("cluster.cfg"), "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\n");
  }
  // Runs cvsubmit in the test directory (as user `as` when it is not
  // null); answers its exit status, -1 when it did not end in time.
  int submit(const std::string& file, const passwd* as = nullptr) {
    std::string out = dir.file("out"), err = dir.file("err");
    pid_t pid = fork();
    if (pid == 0) {
      // Opened before the change of user, since the other user may not create files in this
      // directory. Truncating drops the output of the previous run.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      // Set-up failures in the child end with 124 to 127, apart from the 0 and 1 the tests expect
      // of the command. _exit leaves without running the exit handlers and stream flushes
      // inherited from the test process.
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      // The order matters: groups first, then the group id, and the user id last, because after
      // setuid the process no longer has the privilege to change its groups.
      if (as && (setgroups(0, nullptr) != 0 || setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0))
        _exit(125);
      // Set after the fork, so the test process keeps its own environment and nothing leaks into
      // the next run.
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      for (const auto& v : env) setenv(v.first.c_str(), v.second.c_str(), 1);
      // The tests pass bare file names, and the expected messages quote them that way; they
      // resolve only from this directory.
      if (chdir(dir.path().c_str()) != 0) _exit(124);
      execl(CVR_CVSUBMIT_BIN, "cvsubmit", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    // On this return stdout_text and stderr_text still hold the texts of the run before, so check
    // the status first.
    if (pid < 0 || !wait_child(pid, &status, 30000)) return -1;
    stdout_text = read_file(out);
    stderr_text = read_file(err);
    // Death by a signal becomes 128 plus its number, for example 139 for signal 11, so a crash
    // can't pass for status 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Must stay declared before schedd, whose initializer uses its path. Destruction runs in
  // reverse, so the daemon goes before the directory does.
  TempDir dir{"submitsys"};
  // 41 is the number the first job gets; the expected ids in the tests count up from it.
  FakeSchedd schedd{"sched.test", 41, dir.path()};
  int port = 0;
  std::vector<std::pair<std::string, std::string>> env;  // for the command
  std::string stdout_text, stderr_text;
};

TEST_F(SubmitCommand, PrintsTheJobIdAndSendsTheJobItsExecutablesAndItsFile) {
  ASSERT_EQ(submit("job.cmd"), 0) << stderr_text;
  EXPECT_EQ(stdout_text, "sched.test.41\n");
  EXPECT_EQ(stderr_text, "");
  // A submission takes two commands: one to obtain the id, then one to deliver the job under that
  // id.
  EXPECT_EQ(schedd.received(), (std::vector<int>{GetJobidCmd, JobArrivedCmd}));
  auto got = schedd.arrivals(1);
  ASSERT_EQ(got.size(), 1u);
  const FakeSchedd::Arrival& a = got[0];
  ASSERT_TRUE(a.complete);
  Job* job = a.job;
  EXPECT_EQ(job->id(), "sched.test.41");
  EXPECT_EQ(job->number(), 41);
  EXPECT_EQ(job->scheddHost(), "sched.test");
  EXPECT_EQ(job->name(), "pair");
  EXPECT_EQ(job->schedulerId(), "_Corvaen_scheduler_ID_");
  ASSERT_TRUE(job->credential());
  EXPECT_EQ(job->credential()->uid(), getuid());
  EXPECT_TRUE(a.authenticated);
  EXPECT_EQ(a.uid, static_cast<int64_t>(getuid()));

  ASSERT_EQ(job->steps().size(), 2);
  // The cursor carries the position from one call to the next, so the first step must be fetched
  // before the second.
  Job::cursor_t c = nullptr;
  Step* first = job->getFirstJobStep(c);
  Step* second = job->getNextJobStep(c);
  // Steps are numbered from 0 within the job, so job 41 has steps 41.0 and 41.1.
  EXPECT_EQ(first->id(), "sched.test.41.0");
  EXPECT_EQ(second->id(), "sched.test.41.1");
  EXPECT_EQ(second->name(), "second");
  EXPECT_EQ(second->stepVars().jobClass(), "short");
  ASSERT_TRUE(first->masterTask() && second->masterTask());
  // With no executable keyword the step runs the command file. The relative name prog of the other
  // step arrives as a full path in the submission directory.
  EXPECT_EQ(first->masterTask()->taskVars().executable(), dir.file("job.cmd").c_str());
  EXPECT_EQ(second->masterTask()->taskVars().executable(), dir.file("prog").c_str());
  EXPECT_EQ(second->masterTask()->taskVars().execArgs(), "one two");

  ASSERT_EQ(job->executables().size(), 2);
  ASSERT_EQ(a.executables.size(), 2u);
  // The contents are found through the index each task carries, so the check ties every step to
  // its own file whatever order they were sent in.
  EXPECT_EQ(a.executables[first->masterTask()->taskVars().executableIndex()], kScript);
  EXPECT_EQ(a.executables[second->masterTask()->taskVars().executableIndex()], kProgram);
  EXPECT_EQ(a.jcf_flag, 1);
  // The command file is sent in its own right as well, although the same text already went out as
  // the first step's executable.
  EXPECT_EQ(a.jcf, kScript);

  // The next submission gets the next number.
  ASSERT_EQ(submit("job.cmd"), 0) << stderr_text;
  EXPECT_EQ(stdout_text, "sched.test.42\n");
}

TEST_F(SubmitCommand, TheOwnerIsTheUserWhoRunsTheCommand) {
  // Only root can take on another user's identity in submit(); elsewhere the child would end with
  // 125.
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  passwd who = *nobody;
  ASSERT_EQ(submit("job.cmd", &who), 0) << stderr_text;
  auto got = schedd.arrivals(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].job->credential());
  EXPECT_EQ(got[0].job->credential()->uid(), who.pw_uid);
  EXPECT_EQ(got[0].job->credential()->userName(), who.pw_name);
  EXPECT_TRUE(got[0].authenticated);
  EXPECT_EQ(got[0].uid, static_cast<int64_t>(who.pw_uid));
}

TEST_F(SubmitCommand, FailuresEndWithOneLineAndStatusOne) {
  write_file(dir.file("bad.cmd"), "#!/bin/sh\n#CORVA colour = red\n#CORVA step\n");
  write_file(dir.file("noexe.cmd"), "#CORVA executable = missing\n#CORVA step\n");
  write_file(dir.file("direxe.cmd"), "#CORVA executable = /tmp\n#CORVA step\n");
  // The cases share one daemon and depend on their order. The first four fail before the daemon is
  // contacted. The drained daemon is asked for an id but uses up no number, so the next case gets
  // 41; each refused job does use one up, which gives 41 to 45. A case added in the middle shifts
  // the ids and command lists after it.
  struct Case {
    const char* name;
    FakeSchedd::Mode mode;
    const char* file;
    std::string error;
    std::vector<int> commands;  // what the daemon has seen so far
  } cases[] = {
      {"bad file",
       FakeSchedd::ACCEPT,
       "bad.cmd",
       "cvsubmit: bad.cmd, line 2: unknown keyword \"colour\"\n",
       {}},
      {"missing file",
       FakeSchedd::ACCEPT,
       "none.cmd",
       "cvsubmit: none.cmd: cannot open the job command file: No such file or directory\n",
       {}},
      {"missing executable",
       FakeSchedd::ACCEPT,
       "noexe.cmd",
       "cvsubmit: cannot read the executable " + dir.file("missing") + ": No such file or directory\n",
       {}},
      {"directory as executable",
       FakeSchedd::ACCEPT,
       "direxe.cmd",
       "cvsubmit: the executable /tmp is not a regular file\n",
       {}},
      {"drained daemon",
       FakeSchedd::DRAINED,
       "job.cmd",
       "cvsubmit: the scheduling daemon on 127.0.0.1 port " + std::to_string(port) +
           " is drained or flushed and takes no new jobs\n",
       {GetJobidCmd}},
      {"job refused",
       FakeSchedd::REFUSE_JOB,
       "job.cmd",
       "cvsubmit: the scheduling daemon on 127.0.0.1 port " + std::to_string(port) +
           " refused job sched.test.41\n",
       {GetJobidCmd, GetJobidCmd, JobArrivedCmd}},
      {"files refused",
       FakeSchedd::REFUSE_FILES,
       "job.cmd",
       "cvsubmit: the scheduling daemon on 127.0.0.1 port " + std::to_string(port) +
           " refused job sched.test.42\n",
       {GetJobidCmd, GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd}},
      {"refused with a message",
       FakeSchedd::REFUSE_WITH_MESSAGE,
       "job.cmd",
       "cvsubmit: the scheduling daemon on 127.0.0.1 port " + std::to_string(port) +
           " refused job sched.test.43: the input files cannot be copied\n",
       {GetJobidCmd, GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd}},
      {"job refused with a message",
       FakeSchedd::REFUSE_JOB_WITH_MESSAGE,
       "job.cmd",
       "cvsubmit: the scheduling daemon on 127.0.0.1 port " + std::to_string(port) +
           " refused job sched.test.44: the input files cannot be copied\n",
       {GetJobidCmd, GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd,
        GetJobidCmd, JobArrivedCmd}},
      // The daemon answers and closes while the command is still writing an
      // executable larger than the sockets' buffers: the write fails, and
      // the refusal is read after it.
      {"files refused before they are read",
       FakeSchedd::REFUSE_FILES_UNREAD,
       "big.cmd",
       "cvsubmit: the scheduling daemon on 127.0.0.1 port " + std::to_string(port) +
           " refused job sched.test.45: the input files cannot be copied\n",
       {GetJobidCmd, GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd,
        GetJobidCmd, JobArrivedCmd, GetJobidCmd, JobArrivedCmd}},
  };
  // 32 << 20 is 33554432 bytes, enough that the command is still writing when the daemon closes.
  std::string big(32 << 20, '#');
  // The 17 characters of the program, without the terminating null, replace as many filler
  // characters, so the size stays the same. The rest is a single shell comment.
  big.replace(0, sizeof kProgram - 1, kProgram);
  write_file(dir.file("big"), big, 0755);
  write_file(dir.file("big.cmd"), "#!/bin/sh\n#CORVA executable = big\n#CORVA step\n");
  for (const Case& c : cases) {
    // The message is set for every case, but only the modes that send it may show it. It carries
    // its own "cvsubmit: " prefix and newline, and the expected line has that prefix once, so the
    // command must remove the daemon's copy.
    schedd.mode(c.mode, "cvsubmit: the input files cannot be copied\n");
    EXPECT_EQ(submit(c.file), 1) << c.name;
    EXPECT_EQ(stdout_text, "") << c.name;
    EXPECT_EQ(stderr_text, c.error) << c.name;
    EXPECT_EQ(schedd.received(), c.commands) << c.name;
  }
}

TEST_F(SubmitCommand, AConversationEndedBeforeTheLastAnswerIsSettledByTheDaemonsList) {
  const std::string daemon = "the scheduling daemon on 127.0.0.1 port " + std::to_string(port);
  // Keeps the last case short: the command gives up on a daemon that never returns after one
  // second, the "1 s" its message quotes.
  env = {{"CORVA_SUBMIT_CONFIRM_SECONDS", "1"}};
  struct Case {
    const char* name;
    FakeSchedd::Mode mode;
    int status;
    std::string out, err;
    // With the job listed, the command succeeds and prints the id, but still reports the lost
    // connection on stderr. Not listed or not answered both give status 1 and no id, with
    // different advice to the user.
    bool asked;  // the daemon was asked for the job
  } cases[] = {
      {"job kept and listed", FakeSchedd::BREAK_KEPT, 0, "sched.test.41\n",
       "cvsubmit: the connection to " + daemon +
           " ended before its last answer; the daemon lists job sched.test.41 as queued\n",
       true},
      {"job not kept", FakeSchedd::BREAK_DROPPED, 1, "",
       "cvsubmit: " + daemon +
           " did not confirm the files of job sched.test.42; the daemon does not list the job, which is not "
           "queued\n",
       true},
      // Last: the daemon's listeners are gone for good.
      {"daemon never back", FakeSchedd::BREAK_AND_GO, 1, "",
       "cvsubmit: " + daemon +
           " did not confirm the files of job sched.test.43, and did not answer within 1 s whether it queued "
           "the "
           "job: check with \"cvrqueue sched.test.43\" before submitting it again\n",
       false},
  };
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  // Copied, because the passwd entry points into storage that a later lookup may overwrite.
  const std::string my_name = me->pw_name;
  size_t arrivals = 0;
  for (const Case& c : cases) {
    schedd.mode(c.mode);
    // The daemon's record of questions grows over the cases, so each case compares with the count
    // taken before its own run.
    size_t asked_before = schedd.queries().size();
    EXPECT_EQ(submit("job.cmd"), c.status) << c.name;
    EXPECT_EQ(stdout_text, c.out) << c.name;
    EXPECT_EQ(stderr_text, c.err) << c.name;
    auto got = schedd.arrivals(++arrivals);
    ASSERT_EQ(got.size(), arrivals) << c.name;
    // The whole job had arrived in each case, so what was lost is the answer and not part of the
    // files.
    EXPECT_TRUE(got.back().complete) << c.name;
    std::vector<FakeSchedd::Query> asked = schedd.queries();
    if (!c.asked) {
      EXPECT_EQ(asked.size(), asked_before) << c.name;
      continue;
    }
    // One question, as the user who submits, for this job alone.
    ASSERT_EQ(asked.size(), asked_before + 1) << c.name;
    const FakeSchedd::Query& q = asked.back();
    EXPECT_EQ(q.flag, QUERY_JOBID) << c.name;
    EXPECT_EQ(q.jobs, std::vector<std::string>{got.back().job->id().c_str()}) << c.name;
    // The user given in the question and the peer recorded for its connection must both be the
    // submitter.
    EXPECT_EQ(q.uid, static_cast<int>(getuid())) << c.name;
    EXPECT_EQ(q.name, my_name) << c.name;
    EXPECT_EQ(q.peer_uid, static_cast<int64_t>(getuid())) << c.name;
  }
}

TEST_F(SubmitCommand, ABadConfirmationBoundIsRefusedBeforeTheDaemonIsAsked) {
  // The values sit around the edges of the rule: empty counts as set but not as a number, -1 and
  // 3601 lie just outside the range, and 5s has a valid number with text after it.
  for (const char* bad : {"", "ten", "-1", "3601", "5s"}) {
    env = {{"CORVA_SUBMIT_CONFIRM_SECONDS", bad}};
    EXPECT_EQ(submit("job.cmd"), 1) << bad;
    EXPECT_EQ(stderr_text,
              std::string("cvsubmit: CORVA_SUBMIT_CONFIRM_SECONDS must be a whole number of seconds "
                          "from 0 to 3600, not \"") +
                  bad + "\"\n");
  }
  // Not even an id was requested in the five runs, so the bound is checked before the conversation
  // starts.
  EXPECT_TRUE(schedd.received().empty());
}

TEST_F(SubmitCommand, NoDaemonOrNoConfigurationIsAClearFailure) {
  // Nothing listens on this port, so the connection is refused. The fixture's daemon is still
  // running on its own port, and its empty record at the end shows the command went only where the
  // configuration pointed.
  int unused = free_port();
  configure(unused);
  EXPECT_EQ(submit("job.cmd"), 1);
  EXPECT_EQ(stderr_text, "cvsubmit: cannot connect to the scheduling daemon on 127.0.0.1 port " +
                             std::to_string(unused) + ": Connection refused\n");
  // The first configuration file stays and now names a file that doesn't exist.
  unlink(dir.file("cluster.cfg").c_str());
  EXPECT_EQ(submit("job.cmd"), 1);
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(stderr_text.rfind("cvsubmit: the configuration cannot be read: ", 0), 0u) << stderr_text;
  EXPECT_TRUE(schedd.received().empty());
}

}  // namespace
