// The job command file parser: what good files build, and the one-line
// message (file and line) of every kind of bad file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "submit/JobCommandFile.h"
#include "submit/cvparse.h"
#include "util/CvError.h"
#include "util/testing/TempDir.h"

namespace {

// Holds the outcome of one parse. The destructor gives back the job's reference, so a test that an
// ASSERT ends early still releases it.
struct Parsed {
  Job* job = nullptr;
  std::string error;
  ~Parsed() {
    if (job) job->rel_ref("test");
  }
  // Walks the job's cursor from the first step: step(1) fetches step 0 and moves on once. An index
  // past the last step gives null; the job itself must not be null.
  Step* step(int i) {
    Job::cursor_t c = nullptr;
    Step* s = job->getFirstJobStep(c);
    for (int k = 0; s && k < i; ++k) s = job->getNextJobStep(c);
    return s;
  }
};

// Parses text held in memory, so "job.cmd" need not exist: the name serves the messages and the
// default executable. Number 7 and host sched.example yield the job id sched.example.7, and
// relative paths start from /home/u/work. Without an owner the job is parsed with a null
// credential.
void parse(Parsed& p, const std::string& text, Credential* owner = nullptr) {
  JobCommandFile::Options o;
  o.submit_cwd = "/home/u/work";
  o.number = 7;
  o.schedd_host = "sched.example";
  o.submit_host = "sub.example";
  p.job = JobCommandFile::parse(text, "job.cmd", o, owner, p.error);
}

TEST(JobCommandFile, OneSerialStepRunsTheFileItselfWithTheDefaults) {
  auto* owner = new Credential;
  owner->userName("alice");
  owner->shell("/bin/zsh");
  // The test's own reference keeps owner valid for the checks below, whatever the job does with
  // its own; it is given back at the end of the test.
  owner->get_ref("test");
  Parsed p;
  parse(p, "#!/bin/sh\n# a comment\n#CORVA step\necho hi\n", owner);
  ASSERT_TRUE(p.job) << p.error;
  EXPECT_EQ(p.job->id(), "sched.example.7");
  EXPECT_EQ(p.job->number(), 7);
  EXPECT_EQ(p.job->queueKey(), 7);
  EXPECT_EQ(p.job->scheddHost(), "sched.example");
  EXPECT_EQ(p.job->submitHost(), "sub.example");
  EXPECT_EQ(p.job->name(), "sched.example.7");
  EXPECT_EQ(p.job->schedulerId(), "_Corvaen_scheduler_ID_");
  EXPECT_EQ(p.job->stepType(), Job::BATCH);
  ASSERT_EQ(p.job->credential(), owner);
  ASSERT_EQ(p.job->steps().size(), 1);
  ASSERT_EQ(p.job->executables().size(), 1);
  // With no executable keyword the file itself is run: "job.cmd" joined to submit_cwd.
  EXPECT_EQ(const_cast<Vector<string>&>(p.job->executables())[0], "/home/u/work/job.cmd");

  Step* s = p.step(0);
  EXPECT_EQ(s->id(), "sched.example.7.0");
  EXPECT_EQ(s->name(), "0");
  EXPECT_EQ(s->mode(), Step::SERIAL);
  StepVars& v = s->stepVars();
  EXPECT_EQ(v.initialDir(), "/home/u/work");
  EXPECT_EQ(v.input_file, "/dev/null");
  EXPECT_EQ(v.output_file, "/dev/null");
  EXPECT_EQ(v.error_file, "/dev/null");
  EXPECT_EQ(v.jobClass(), "No_Class");
  // The file sets neither notify_user nor shell, so both come from the owner's credential filled
  // in above.
  EXPECT_EQ(v.notify_user, "alice");
  EXPECT_EQ(v.shell, "/bin/zsh");
  EXPECT_EQ(v.notification(), StepVars::NOTIFY_NEVER);
  EXPECT_EQ(v.checkpoint(), StepVars::CHECKPOINT_NO);
  EXPECT_EQ(v.hold(), StepVars::NO_HOLD);
  EXPECT_TRUE(v.flagIsSet(STEPVARS_FLAG_RESTART));
  // -1 stands for no limit; the keyword value "unlimited" yields the same number in the next test
  // but one.
  EXPECT_EQ(v.wallClockLimit().hard(), -1);
  ASSERT_EQ(s->nodeCount(), 1);
  Node* n = s->getNode(0);
  EXPECT_EQ(n->minInstances(), 1);
  EXPECT_EQ(n->maxInstances(), 1);
  ASSERT_EQ(n->taskCount(), 1);
  Task* t = s->masterTask();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->numTasks(), 1);
  EXPECT_EQ(t->taskVars().executable(), "/home/u/work/job.cmd");
  // An index into the job's executables list, whose single entry was checked above.
  EXPECT_EQ(t->taskVars().executableIndex(), 0);
  std::string why;
  EXPECT_EQ(JobCommandFile::verify(p.job, "job.cmd", why), 0) << why;
  owner->rel_ref("test");
}

TEST(JobCommandFile, EveryStepCarriesTheSubmittersUmaskAsTheStarterReadsIt) {
  const struct {
    mode_t mask;
    // Nine places in three groups: owner, group, other. A letter marks a permission the mask takes
    // away. 022 clears write for group and other, giving "---", "-W-", "-W-"; 077 clears
    // everything for both, giving "---", "RWX", "RWX".
    const char* text;
  } cases[] = {{022, "----W--W-"}, {077, "---RWXRWX"}, {0, "---------"}};
  for (const auto& c : cases) {
    // The umask belongs to the whole process, and the parser picks it up while it runs. It is put
    // back straight after the parse, before an ASSERT can leave the test and let the changed mask
    // reach later ones.
    mode_t old = umask(c.mask);
    Parsed p;
    parse(p, "#CORVA step\n#CORVA step\necho hi\n");
    umask(old);
    ASSERT_TRUE(p.job) << p.error;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(p.step(i));
      EXPECT_STREQ(p.step(i)->_umask.c_str(), c.text) << "step " << i;
    }
  }
}

TEST(JobCommandFile, KeywordsSetTheStepAndLaterStepsInheritThem) {
  Parsed p;
  // A "#CORVA step" line closes a step: the keywords above it, back to the previous such line,
  // belong to that step. This text therefore builds two steps. The indented "#CORVA Executable"
  // line shows that leading blanks and capital letters are accepted, and "run it" is plain script
  // text that sets nothing.
  parse(p,
        "#!/bin/sh\n"
        "#CORVA job_name = nightly\n"
        "  #CORVA Executable = bin/prog\n"
        "#CORVA arguments = -v  --fast\n"
        "#CORVA step_name = first\n"
        "#CORVA input = in.txt\n"
        "#CORVA output = out.$(jobid)\n"
        "#CORVA error = err.txt\n"
        "#CORVA initialdir = /scratch/run\n"
        "#CORVA class = long\n"
        "#CORVA account = proj42\n"
        "#CORVA notification = error\n"
        "#CORVA notify_user = bob@example\n"
        "#CORVA environment = A=1; B = two words ;!A; C=3\n"
        "#CORVA wall_clock_limit = 1:30:00, 1:00:00\n"
        "#CORVA data_limit = 2gb, 1mb\n"
        "#CORVA nofile_limit = unlimited\n"
        "#CORVA checkpoint = interval\n"
        "#CORVA hold = user\n"
        "#CORVA requirements = (Memory >= 64)\n"
        "#CORVA user_priority = 80\n"
        "#CORVA image_size = 2mb\n"
        "#CORVA restart = no\n"
        "#CORVA step\n"
        "#CORVA step_name = second\n"
        "#CORVA job_type = parallel\n"
        "#CORVA node = 2, 4\n"
        "#CORVA tasks_per_node = 3\n"
        "#CORVA dependency = first == 0\n"
        "#CORVA step\n"
        "run it\n");
  ASSERT_TRUE(p.job) << p.error;
  EXPECT_EQ(p.job->name(), "nightly");
  ASSERT_EQ(p.job->steps().size(), 2);
  // Only the first step names an executable. The second inherits it, so the list still has one
  // entry.
  ASSERT_EQ(p.job->executables().size(), 1);
  Step* a = p.step(0);
  Step* b = p.step(1);
  EXPECT_EQ(a->name(), "first");
  Task* t = a->masterTask();
  // A relative executable is joined to submit_cwd, not to the step's initialdir, which is
  // /scratch/run here.
  EXPECT_EQ(t->taskVars().executable(), "/home/u/work/bin/prog");
  // Arguments stay one string as written, with both blanks between "-v" and "--fast".
  EXPECT_EQ(t->taskVars().execArgs(), "-v  --fast");
  StepVars& v = a->stepVars();
  // File names are stored as the user wrote them: not joined to initialdir, and with $(jobid)
  // still in place after the parse.
  EXPECT_EQ(v.input_file, "in.txt");
  EXPECT_EQ(v.output_file, "out.$(jobid)");
  EXPECT_EQ(v.initialDir(), "/scratch/run");
  EXPECT_EQ(v.jobClass(), "long");
  EXPECT_EQ(v.account, "proj42");
  EXPECT_EQ(v.notification(), StepVars::NOTIFY_ERROR);
  EXPECT_EQ(v.notify_user, "bob@example");
  ASSERT_TRUE(v.envRef().variables());
  // Entries take effect from left to right: A=1 is set, B loses the blanks around its name and
  // value, !A takes A out again, and C=3 is added. What remains is joined with single blanks.
  EXPECT_EQ(v.envRef().text(), "B=two words C=3");
  // The first value of a limit is the hard one and the second the soft one, in seconds here:
  // 1:30:00 is 3600 + 1800 = 5400, and 1:00:00 is 3600.
  EXPECT_EQ(v.wallClockLimit().hard(), 5400);
  EXPECT_EQ(v.wallClockLimit().soft(), 3600);
  EXPECT_EQ(v.origWallClockLimit().hard(), 5400);
  // Size limits are kept in bytes with units in powers of 1024: 2gb is 2 * 2^30 and 1mb is 2^20.
  EXPECT_EQ(v.processLimit(CvLimit::LIMIT_DATA)->hard(), 2LL << 30);
  EXPECT_EQ(v.processLimit(CvLimit::LIMIT_DATA)->soft(), 1LL << 20);
  EXPECT_EQ(v.processLimit(CvLimit::LIMIT_NOFILE)->hard(), -1);
  EXPECT_EQ(v.checkpoint(), StepVars::CHECKPOINT_INTERVAL);
  EXPECT_EQ(v.hold(), StepVars::USER_HOLD);
  EXPECT_EQ(a->getNode(0)->requirements(), "(Memory >= 64)");
  EXPECT_EQ(v.user_priority, 80);
  // Unlike the size limits, image_size is kept in kilobytes, so 2mb becomes 2 * 1024 = 2048.
  EXPECT_EQ(v.image_size, 2048);
  EXPECT_FALSE(v.flagIsSet(STEPVARS_FLAG_RESTART));

  // The second step keeps the first one's settings but its name.
  EXPECT_EQ(b->name(), "second");
  EXPECT_EQ(b->id(), "sched.example.7.1");
  EXPECT_EQ(b->mode(), Step::PARALLEL);
  // The dependency is stored as text. Whether "first" names an earlier step is settled only by the
  // verify call at the end.
  EXPECT_EQ(b->_dependency, "first == 0");
  EXPECT_EQ(b->stepVars().jobClass(), "long");
  EXPECT_EQ(b->stepVars().wallClockLimit().hard(), 5400);
  Node* n = b->getNode(0);
  EXPECT_EQ(n->minInstances(), 2);
  EXPECT_EQ(n->maxInstances(), 4);
  // A parallel node holds two tasks: the master, and one parallel task that stands for all three
  // of tasks_per_node in its numTasks. The pair "2, 4" went to the node's minimum and maximum
  // instances instead.
  ASSERT_EQ(n->taskCount(), 2);
  EXPECT_EQ(n->task(0)->taskType(), Task::MASTER);
  EXPECT_EQ(n->task(1)->taskType(), Task::PARALLEL);
  EXPECT_EQ(n->task(1)->numTasks(), 3);
  EXPECT_EQ(n->task(1)->taskVars().executableIndex(), 0);
  std::string why;
  EXPECT_EQ(JobCommandFile::verify(p.job, "job.cmd", why), 0) << why;
}

TEST(JobCommandFile, EnergyKeywordsFillTheStepVariables) {
  struct Case {
    const char* lines;
    int saving;
    int max_decrease;
    int adjust;
  };
  // The rows cover a keyword left out, which leaves 0, both ends of the percentage range, 0 and
  // 100, and yes or no in either letter case.
  const Case cases[] = {
      {"", 0, 0, 0},
      {"#CORVA energy_saving_req = 10\n", 10, 0, 0},
      {"#CORVA energy_saving_req = 0\n#CORVA max_perf_decrease_allowed = 100\n", 0, 100, 0},
      {"#CORVA adjust_wall_clock_limit = YES\n", 0, 0, 1},
      {"#CORVA adjust_wall_clock_limit = no\n", 0, 0, 0},
      {"#CORVA energy_saving_req = 100\n#CORVA max_perf_decrease_allowed = 7\n"
       "#CORVA adjust_wall_clock_limit = yes\n",
       100, 7, 1},
  };
  for (const Case& c : cases) {
    Parsed p;
    // The tag line goes in front of each row's lines, so the first "step" line closes a step
    // holding them all. The second step has no lines of its own and can get its values only by
    // inheritance.
    parse(p, std::string("#CORVA energy_policy_tag = alice.t1\n") + c.lines + "#CORVA step\n#CORVA step\n");
    ASSERT_TRUE(p.job) << c.lines << p.error;
    // The second step inherits the first one's energy settings.
    for (int i = 0; i < 2; ++i) {
      Step* s = p.step(i);
      StepVars& v = s->stepVars();
      EXPECT_EQ(v.energy_policy_tag, "alice.t1") << c.lines;
      EXPECT_EQ(v.energy_saving_req, c.saving) << c.lines;
      EXPECT_EQ(v.max_perf_decrease_allowed, c.max_decrease) << c.lines;
      EXPECT_EQ(v.adjust_wck_limit, c.adjust) << c.lines;
    }
  }
}

TEST(JobCommandFile, EnvironmentCopiesNamedAndAllVariables) {
  // Set before the parse, because $NAME and COPY_ALL read the environment of the process doing the
  // parsing.
  setenv("CVR_JCF_TEST_VAR", "from here", 1);
  Parsed p;
  // A $NAME that is not set is dropped without an error: the result has no empty entry for it, and
  // the entries after it still count.
  parse(p, "#CORVA environment = $CVR_JCF_TEST_VAR; $CVR_JCF_NOT_SET; X=1\n#CORVA step\n");
  ASSERT_TRUE(p.job) << p.error;
  EXPECT_EQ(p.step(0)->stepVars().envRef().text(), "CVR_JCF_TEST_VAR=from here X=1");
  Parsed all;
  // The removal has to come after COPY_ALL, as entries are applied in order; the variable set
  // above is copied first and then taken out.
  parse(all, "#CORVA environment = COPY_ALL; !CVR_JCF_TEST_VAR\n#CORVA step\n");
  ASSERT_TRUE(all.job) << all.error;
  std::string text = all.step(0)->stepVars().envRef().text().c_str();
  EXPECT_EQ(text.find("CVR_JCF_TEST_VAR"), std::string::npos);
  // Relies on PATH being set where the test runs. It shows that COPY_ALL really copied something,
  // as an empty result would pass the check above.
  EXPECT_NE(text.find("PATH="), std::string::npos);
}

TEST(JobCommandFile, StepsWithDifferentExecutablesListEachOnce) {
  Parsed p;
  parse(p,
        "#CORVA executable = /bin/a\n#CORVA step\n"
        "#CORVA executable = /bin/b\n#CORVA step\n"
        "#CORVA executable = /bin/a\n#CORVA step\n");
  ASSERT_TRUE(p.job) << p.error;
  ASSERT_EQ(p.job->executables().size(), 2);
  // The index is the executable's place in the job's list, given at first use: /bin/a gets 0,
  // /bin/b gets 1, and the third step finds /bin/a again at 0 and adds nothing.
  EXPECT_EQ(p.step(0)->masterTask()->taskVars().executableIndex(), 0);
  EXPECT_EQ(p.step(1)->masterTask()->taskVars().executableIndex(), 1);
  EXPECT_EQ(p.step(2)->masterTask()->taskVars().executableIndex(), 0);
}

// A job command file and the whole message it must lead to. The next test expects the message from
// the parser, the one after it from verify.
struct BadFile {
  const char* text;
  const char* error;
};

TEST(JobCommandFile, BadFilesAreRefusedNamingFileAndLine) {
  // A message names the line where the fault shows. That is mostly the keyword's own line, but a
  // serial step with "node = 2" is reported at its "step" line, since job_type could still follow
  // the node keyword. A repeated keyword names both lines, and "CLASS" counts as a repeat of
  // "class" because case is ignored.
  const BadFile cases[] = {
      {"echo no directives\n",
       "job.cmd: no \"#CORVA step\" line: a job command file describes at least one step"},
      {"#CORVA step\n#CORVA class = a\n",
       "job.cmd, line 2: keywords after the last \"#CORVA step\" belong to no step; end them with \"#CORVA "
       "step\""},
      {"#!/bin/sh\n#CORVA wallclock = 10\n#CORVA step\n", "job.cmd, line 2: unknown keyword \"wallclock\""},
      {"#CORVA\n#CORVA step\n", "job.cmd, line 1: a #CORVA line with no keyword"},
      {"#CORVA class long\n#CORVA step\n",
       "job.cmd, line 1: \"class long\" is neither \"step\" nor \"keyword = value\""},
      {"#CORVA = x\n#CORVA step\n", "job.cmd, line 1: a #CORVA line with no keyword before \"=\""},
      {"#CORVA class =\n#CORVA step\n", "job.cmd, line 1: keyword \"class\" has no value"},
      {"#CORVA class = a\n#CORVA CLASS = b\n#CORVA step\n",
       "job.cmd, line 2: keyword \"class\" is given twice in one step (first on line 1)"},
      {"#CORVA job_name = a\n#CORVA step\n#CORVA job_name = b\n#CORVA step\n",
       "job.cmd, line 3: job_name is given twice (first on line 1)"},
      {"#CORVA notification = sometimes\n#CORVA step\n",
       "job.cmd, line 1: notification: \"sometimes\" is not one of always, error, start, never or complete"},
      {"#CORVA job_type = pvm\n#CORVA step\n",
       "job.cmd, line 1: job_type: \"pvm\" is not one of serial, parallel or mpich"},
      {"#CORVA node = 4, 2\n#CORVA step\n",
       "job.cmd, line 1: node: \"4, 2\" is not \"count\" or \"min, max\" with 1 <= min <= max"},
      {"#CORVA node = 2\n#CORVA step\n",
       "job.cmd, line 2: step 0 is serial but asks for more than one node or task; set job_type = parallel"},
      {"#CORVA tasks_per_node = 0\n#CORVA step\n",
       "job.cmd, line 1: tasks_per_node: \"0\" is not a count of at least 1"},
      {"#CORVA wall_clock_limit = 1:75\n#CORVA step\n",
       "job.cmd, line 1: wall_clock_limit: \"1:75\" is not a time ([[hours:]minutes:]seconds or unlimited)"},
      {"#CORVA cpu_limit = 10, 20\n#CORVA step\n",
       "job.cmd, line 1: cpu_limit: the soft limit is above the hard limit"},
      {"#CORVA data_limit = 3 parsecs\n#CORVA step\n",
       "job.cmd, line 1: data_limit: \"3 parsecs\" is not a size (a number with an optional unit b, kb, mb, "
       "gb, tb, "
       "or unlimited)"},
      {"#CORVA data_limit = 99999999999999eb\n#CORVA step\n",
       "job.cmd, line 1: data_limit: \"99999999999999eb\" is not a size (a number with an optional unit b, "
       "kb, mb, "
       "gb, tb, or unlimited)"},
      {"#CORVA nproc_limit = 1,2,3\n#CORVA step\n",
       "job.cmd, line 1: nproc_limit: a limit is \"hard\" or \"hard, soft\""},
      {"#CORVA environment = 1X=2\n#CORVA step\n",
       "job.cmd, line 1: environment: \"1X=2\" is not NAME=value, $NAME, !NAME or COPY_ALL"},
      {"#CORVA startdate = tomorrow\n#CORVA step\n",
       "job.cmd, line 1: startdate: \"tomorrow\" is not a date MM/DD/YYYY HH:MM[:SS]"},
      {"#CORVA user_priority = 101\n#CORVA step\n",
       "job.cmd, line 1: user_priority: \"101\" is not a priority from 0 to 100"},
      {"#CORVA restart = maybe\n#CORVA step\n",
       "job.cmd, line 1: restart: \"maybe\" is not one of yes or no"},
      {"#CORVA energy_saving_req = 101\n#CORVA step\n",
       "job.cmd, line 1: energy_saving_req: \"101\" is not a percentage from 0 to 100"},
      {"#CORVA energy_saving_req = -1\n#CORVA step\n",
       "job.cmd, line 1: energy_saving_req: \"-1\" is not a percentage from 0 to 100"},
      {"#CORVA energy_saving_req = 10.5\n#CORVA step\n",
       "job.cmd, line 1: energy_saving_req: \"10.5\" is not a percentage from 0 to 100"},
      {"#CORVA energy_saving_req = ten\n#CORVA step\n",
       "job.cmd, line 1: energy_saving_req: \"ten\" is not a percentage from 0 to 100"},
      {"#CORVA max_perf_decrease_allowed = 200\n#CORVA step\n",
       "job.cmd, line 1: max_perf_decrease_allowed: \"200\" is not a percentage from 0 to 100"},
      {"#CORVA max_perf_decrease_allowed = 5%\n#CORVA step\n",
       "job.cmd, line 1: max_perf_decrease_allowed: \"5%\" is not a percentage from 0 to 100"},
      {"#CORVA adjust_wall_clock_limit = 1\n#CORVA step\n",
       "job.cmd, line 1: adjust_wall_clock_limit: \"1\" is not one of yes or no"},
  };
  for (const BadFile& c : cases) {
    Parsed p;
    parse(p, c.text);
    EXPECT_FALSE(p.job) << c.text;
    // Compares the full text, so any change of wording in the parser's messages must be made in
    // the table too.
    EXPECT_EQ(p.error, c.error) << c.text;
  }
  Parsed nul;
  // The explicit length keeps the NUL in the string: 12 characters for the step line with its
  // newline, the NUL, and one more newline make 14. Without it the text would end at the NUL and
  // parse as a good file.
  parse(nul, std::string("#CORVA step\n\0\n", 14));
  EXPECT_FALSE(nul.job);
  EXPECT_EQ(nul.error, "job.cmd: the file holds a NUL byte; a job command file is a text file");
}

TEST(JobCommandFile, VerifyRefusesDuplicateNamesAndForwardDependencies) {
  // Both files are well formed line by line, so the parser accepts them; only a look across the
  // steps finds the fault. In the second, "b" does exist but comes after the step that depends on
  // it. The messages name a step instead of a line.
  const BadFile cases[] = {
      {"#CORVA step_name = a\n#CORVA step\n#CORVA step_name = a\n#CORVA step\n",
       "job.cmd, step 1 (\"a\"): another step has the same name"},
      {"#CORVA step_name = a\n#CORVA dependency = b == 0\n#CORVA step\n#CORVA step_name = b\n#CORVA step\n",
       "job.cmd, step 0 (\"a\"): the dependency names \"b\", which is no earlier step"},
  };
  for (const BadFile& c : cases) {
    Parsed p;
    parse(p, c.text);
    ASSERT_TRUE(p.job) << p.error;
    std::string why;
    EXPECT_NE(JobCommandFile::verify(p.job, "job.cmd", why), 0);
    EXPECT_EQ(why, c.error);
  }
}

TEST(JobCommandFile, CvparseBuildsTheRealUsersJobAndReportsErrorsAsCvError) {
  TempDir dir{"jcf"};
  std::string good = dir.file("good.cmd");
  std::ofstream(good) << "#CORVA executable = /bin/true\n#CORVA step\n";
  Job* job = nullptr;
  CvError* err = nullptr;
  // Number 12 and host "host.x" make the id host.x.12. The 210 and the null config have no effect
  // on the result. A null executable_name would make the file run itself, but this file names
  // /bin/true.
  ASSERT_EQ(cvparseM(good.c_str(), &job, nullptr, nullptr, 210, nullptr, 12, "host.x", nullptr, &err, 0,
                     dir.path().c_str(), nullptr, 0),
            0)
      << (err ? err->text().c_str() : "");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id(), "host.x.12");
  ASSERT_TRUE(job->credential());
  // No owner was passed in: cvparseM takes it from the process's real user id.
  EXPECT_EQ(job->credential()->uid(), getuid());
  EXPECT_EQ(cvparseV(job, nullptr, &err, 0), 0);
  // Gives back the reference cvparseM handed over. The pointer is stale from here until the next
  // call sets it to null, which the check after that call confirms.
  job->rel_ref("test");

  std::string bad = dir.file("bad.cmd");
  std::ofstream(bad) << "#CORVA colour = red\n#CORVA step\n";
  EXPECT_NE(cvparseM(bad.c_str(), &job, nullptr, nullptr, 210, nullptr, 12, "host.x", nullptr, &err, 0,
                     nullptr, nullptr, 0),
            0);
  EXPECT_FALSE(job);
  ASSERT_TRUE(err);
  // The message starts with the path exactly as it was passed, followed by the line. The CvError
  // belongs to the caller, hence the delete.
  EXPECT_EQ(std::string(err->message().c_str()), bad + ", line 1: unknown keyword \"colour\"");
  delete err;

  err = nullptr;
  std::string missing = dir.file("missing.cmd");
  EXPECT_NE(cvparseM(missing.c_str(), &job, nullptr, nullptr, 210, nullptr, 1, "h", nullptr, &err, 0, nullptr,
                     nullptr, 0),
            0);
  ASSERT_TRUE(err);
  // A file that cannot be opened has no line to name, so the system's reason follows the path
  // instead.
  EXPECT_EQ(std::string(err->message().c_str()),
            missing + ": cannot open the job command file: No such file or directory");
  delete err;
}

}  // namespace
