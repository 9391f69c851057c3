// Mail to the job's owner at the end of a step: the bodies (completion,
// not runnable, too many rejects, not restartable), the time lines, the
// notification settings and who gets the mail, read back from a mail spool
// directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/LocalMailer.h"
#include "net/Machine.h"
#include "job/Credential.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Keeps what the body writers append.
class TextMailer : public Mailer {
 public:
  // Drops the header values; the tests that check recipients and subject read them from the spool
  // instead.
  void initialize(string, string, string) override {}
  // Formats like printf and adds no line end of its own, so the newlines in text are those the
  // body writers put there.
  void append_line(const char* fmt, ...) override {
    va_list ap;
    va_start(ap, fmt);
    text += string::vformat(fmt, ap).c_str();
    va_end(ap);
  }
  int send() override { return 0; }
  std::string text;
};

// The message ended() stores unless told otherwise. It is plain text and does not follow the wait
// status, so a row with status 9 carries it too.
constexpr const char* kExitOne =
    "Corva_starter: The program, /bin/prog, exited normally and returned an exit code of 1.";

// Builds one job with one step, a master task and a single machine, plus a mail spool in a
// temporary directory. The tests take one of two routes: body() calls a body writer directly and
// returns its text, while notify() goes through notifyUser, with its settings and recipients, and
// mails() reads the result back from the spool.
class UserMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    mkdir(dir.file("mail").c_str(), 0700);
    CvCluster* c = CvCluster::createNew();
    c->set_string(CV_VarMailProgram, string(""));
    // Mail lands as files in this directory, which is what mails() reads and clearMails() empties.
    c->set_string(CV_VarMailSpool, string(dir.file("mail").c_str()));
    // The cluster is global to the process, so TearDown has to set it back to null.
    CvConfig::set_this_cluster(c);
    d = new KmDaemon(1);
    job = make_test_job("host.1", {"host.1.0"});
    job->name(string("myjob"));
    job->submitHost(string("submit.host"));
    // The time lines depend on this value: ended() sets the other times relative to the same base
    // of 1000.
    job->queueDate(1000);
    auto* cred = new Credential;
    cred->userName(string("owner1"));
    job->credential(cred);
    step = test_step(job, 0);
    auto* n = new Node;
    auto* t = new Task;
    // The program and arguments shown in the mail are those of this task.
    t->taskType(Task::MASTER);
    t->taskVars().executable(string("/bin/prog"));
    t->taskVars().execArgs(string("-x 1"));
    n->addTask(t);
    step->addNode(n);
    machine = Machine::get_machine("127.0.0.2");
    status = new Status;
    step->machines().add(*dynamic_cast<CvMachine*>(machine), status);
    // The most generous setting, so a test that expects no mail has to have another reason for it.
    step->getStepVars().notification(StepVars::NOTIFY_ALWAYS);
    step->startCount(1);
    ss = new ScheddStep(step);
    ss->get_stepRef("test");
    // The list is made after the machine has been added to the step and before slot 0 of the
    // completion records is filled.
    ss->createMachineList();
    // The record shares the fixture's status object, while the step's machine list holds a copy.
    // Messages and states that a test sets through status therefore reach the mail by way of this
    // record.
    ss->completion_record[0] = status;
  }
  // The step record goes first, because it wraps a step of the job and its completion record
  // points to status, which is deleted here afterwards. The cluster and the mailer settings
  // outlive a test and are therefore reset last.
  void TearDown() override {
    ss->rel_stepRef("test");
    job->rel_ref("test");
    machine->rel_ref("test");
    // The step kept a copy; this one is the completion record's.
    delete status;
    delete d;
    CvConfig::set_this_cluster(nullptr);
    LocalMailer::configure(nullptr, nullptr);
  }
  // The step ended in state with the master's wait status and message.
  void ended(Step::state_code state, int wait_status, const char* message = kExitOne,
             Status::msg_level_code level = Status::MSG_INFO) {
    step->state(state);
    step->completionCode(wait_status);
    step->startTime(1060);
    // The end lies 90061 seconds after the queue date of 1000, and 90061 = 86400 + 3600 + 60 + 1,
    // which the mail shows as 1 01:01:01. Real time thus counts from the submission; from the
    // start at 1060 it would be 1 01:00:01.
    step->completionDate(1000 + 90061);
    // Any step state other than COMPLETED, VACATED included, leaves the machine REMOVED.
    status->state(state == Step::STATE_COMPLETED ? Status::STATE_COMPLETED : Status::STATE_REMOVED);
    // Encoded as wait() returns it: 1 << 8 is a normal exit with code 1, and a plain 9 is an end
    // by signal 9.
    status->exitStatus(wait_status);
    // A null message leaves the messages and the level of the record as they are.
    if (message) status->setMessage(string(message), level);
  }
  // Picks the body writer that belongs to id and runs it with the step locked, as notify() does.
  // An id without a writer here gives an empty text. state matters for MailMaxRejects alone.
  std::string body(KmDaemon::MailId id, int state = Step::STATE_REMOVED) {
    TextMailer m;
    ss->Lock("test");
    if (id == KmDaemon::MailJobTerminated) d->mailJobCompletion(ss, m, nullptr);
    if (id == KmDaemon::MailJobNotRunnable) d->mailJobNotRunnable(ss, m);
    if (id == KmDaemon::MailMaxRejects) d->mailJobMaxRejects(ss, m, state);
    if (id == KmDaemon::MailCompleteNonrestartableJob) d->mailCompleteNonrestartable(ss, m);
    ss->UnLock("test");
    return m.text;
  }
  // state is the state the mail is about, which may differ from the one the step holds at that
  // moment.
  void notify(KmDaemon::MailId id, int state) {
    ss->Lock("test");
    d->notifyUser(ss, id, state);
    ss->UnLock("test");
  }
  // Returns the text of each file in the spool, leaving out names that begin with a dot. readdir
  // promises no order, so a test with several mails must not rely on their positions. A directory
  // that cannot be opened counts as no mail.
  std::vector<std::string> mails() const {
    std::vector<std::string> all;
    if (DIR* m = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(m))
        if (e->d_name[0] != '.') all.push_back(read_file(dir.file("mail") + "/" + e->d_name));
      closedir(m);
    }
    return all;
  }
  // Removes the files but keeps the directory, so that the next mail can still be written.
  void clearMails() {
    if (DIR* m = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(m))
        if (e->d_name[0] != '.') unlink((dir.file("mail") + "/" + e->d_name).c_str());
      closedir(m);
    }
  }

  // The cases' preparations reach the records.
 public:
  TempDir dir{"schedmail"};
  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
  KmStep* step = nullptr;
  Machine* machine = nullptr;
  // Owned by the fixture and lent to the completion record, so it has to outlive ss.
  Status* status = nullptr;
  ScheddStep* ss = nullptr;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The seconds are split into whole days and a clock time: 3 * 86400 + 59 gives 3 days and
// 00:00:59. The label is padded on the left, so that labels of different length end in the same
// column.
TEST(MailFormatTime, PrintsDaysAndClockTimeAfterTheAlignedLabel) {
  struct Case {
    int seconds;
    const char* line;
  } cases[] = {
      {0, "               Real Time:   0 00:00:00\n"},
      {86400 + 3600 + 60 + 1, "               Real Time:   1 01:01:01\n"},
      {3 * 86400 + 59, "               Real Time:   3 00:00:59\n"},
  };
  for (const Case& c : cases) {
    TextMailer m;
    KmDaemon::mailFormatTime(m, "Real Time:", c.seconds);
    EXPECT_EQ(m.text, c.line) << c.seconds;
  }
}

// Looks for pieces of the text, since the dates in it depend on the time zone. The end line
// follows the state: COMPLETED gives "Completed at", REMOVED gives "Exited at", and each body must
// lack the other one.
TEST_F(UserMailTest, CompletionBodiesNameTheStepItsMachinesAndItsTimes) {
  struct Case {
    const char* name;
    Step::state_code state;
    int wait_status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"completed, exit code 1",
       Step::STATE_COMPLETED,
       1 << 8,
       {"\nCorvane Job Step: host.1.0\n", "\tExecutable: /bin/prog\n", "\tExecutable arguments: -x 1\n",
        "\tState for machine: 127.0.0.2\n", std::string("\t") + kExitOne + "\n",
        "This job step was dispatched to run 1 time(s).\n",
        "This job step was rejected by Starter 0 time(s).\n",
        "Submitted at: ", "Started at: ", "Completed at: ", "               Real Time:   1 01:01:01\n",
        "      Job Step User Time:   0 00:00:00\n", "      Total Starter Time:   0 00:00:00\n"},
       {"Exited at: "}},
      {"removed", Step::STATE_REMOVED, 9, {"Exited at: ", "               Real Time:"}, {"Completed at: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same record, and ended() puts a new message into it, so what the case
    // before left is removed first.
    status->clearMessages();
    ended(c.state, c.wait_status);
    std::string text = body(KmDaemon::MailJobTerminated);
    for (const std::string& p : c.present) EXPECT_TRUE(has(text, p)) << p << "\nin:\n" << text;
    for (const std::string& a : c.absent) EXPECT_FALSE(has(text, a)) << a << "\nin:\n" << text;
  }
}

// Does not call ended(), so the start time, the completion date and the machine's message stay
// unset.
TEST_F(UserMailTest, CompletionBodyLeavesOutWhatTheStepHasNot) {
  // No messages, no start, no end: no machine line and no end times.
  step->state(Step::STATE_COMPLETED);
  std::string text = body(KmDaemon::MailJobTerminated);
  // The machine does have a completion record, but without a message it gets no line.
  EXPECT_FALSE(has(text, "State for machine"));
  EXPECT_FALSE(has(text, "Started at"));
  EXPECT_FALSE(has(text, "Completed at"));
  EXPECT_FALSE(has(text, "Exited at"));
  EXPECT_FALSE(has(text, "Real Time"));

  // A step being cancelled names the canceller once, then forgets it.
  step->state(Step::STATE_REMOVE_PENDING);
  // The canceller's name travels in the step's own message text, the same field that holds the
  // reason in a not-runnable mail.
  step->setMessages(string("root"));
  text = body(KmDaemon::MailJobTerminated);
  EXPECT_TRUE(has(text, "The job step was canceled by root at: ")) << text;
  // Read after the body was written: the text must be empty by then, or a later mail would show
  // the name again.
  string left;
  EXPECT_EQ(std::string(step->getMessages(left).c_str()), "");
}

TEST_F(UserMailTest, NotRunnableRejectedAndNonRestartableBodies) {
  step->setMessages(string("no class fits"));
  std::string text = body(KmDaemon::MailJobNotRunnable);
  EXPECT_TRUE(has(text, "\nCorvane Job step: host.1.0\n")) << text;
  EXPECT_TRUE(has(text, "\nno class fits"));

  // This count is the number printed in the body. reject_mach still has its initial -1, so the
  // first body can name no machine's reason even though the record already holds a message.
  ss->reject_count = 3;
  status->setMessage(string("no such user"), Status::MSG_ERROR);
  text = body(KmDaemon::MailMaxRejects, Step::STATE_REMOVED);
  EXPECT_TRUE(has(text, "Step host.1.0 has been canceled because it has been rejected 3 time(s).\n")) << text;
  EXPECT_FALSE(has(text, "The reason for the rejection is")) << "reject_mach -1 gives no reason";
  EXPECT_TRUE(has(text, "Please resubmit the job.\n"));
  // An index into the completion records: 0 selects the record whose message, "no such user", is
  // then given as the reason.
  ss->reject_mach = 0;
  // The state passed in chooses the wording: IDLE means the step was put on system hold and can be
  // released, while REMOVED means it was canceled and has to be submitted again.
  text = body(KmDaemon::MailMaxRejects, Step::STATE_IDLE);
  EXPECT_TRUE(has(text, "has been put on system hold because it has been rejected 3 time(s).\n")) << text;
  EXPECT_TRUE(has(text, "\nThe reason for the rejection is:\n\tno such user\n"));
  EXPECT_TRUE(has(text, "Use cvhold to release the job.\n"));
  EXPECT_TRUE(has(text, "Or contact your System Administrator.\n"));

  // The master's record carries the text, as an error.
  status->clearMessages();
  // Writing this body also changes the record: the writer stores its text there as a message, and
  // the machine lines then print it.
  text = body(KmDaemon::MailCompleteNonrestartableJob);
  EXPECT_TRUE(has(text, "\tState for machine: 127.0.0.2\n\tNon restartable completion state.\n")) << text;
  EXPECT_EQ(status->messageLevel(), Status::MSG_ERROR);
}

TEST_F(UserMailTest, NonRestartableStepWithoutMachinesGetsTheTextAlone) {
  step->machines().clear();
  // The list has to be made again after the machines are cleared, or it would still describe the
  // machine that was there before.
  ss->createMachineList();
  std::string text = body(KmDaemon::MailCompleteNonrestartableJob);
  EXPECT_TRUE(has(text, "\n\tNon restartable completion state.\n")) << text;
  EXPECT_FALSE(has(text, "State for machine"));
}

// NOTIFY_ERROR separates ways of ending: wait status 9, a signal, is mailed, but 1 << 8, an
// ordinary exit with code 1, is not. A record at MSG_ERROR is mailed even with status 0.
// NOTIFY_COMPLETE skips a VACATED step unless its record is at MSG_ERROR, and NOTIFY_NEVER holds
// back even status 9 with MSG_ERROR.
TEST_F(UserMailTest, NotificationSettingDecidesWhetherTheOwnerIsMailed) {
  using S = StepVars;
  using D = KmDaemon;
  struct Case {
    S::notification_t setting;
    D::MailId id;
    Step::state_code state;
    int wait_status;
    Status::msg_level_code level;
    bool mailed;
  } cases[] = {
      {S::NOTIFY_ALWAYS, D::MailJobTerminated, Step::STATE_COMPLETED, 0, Status::MSG_INFO, true},
      {S::NOTIFY_ALWAYS, D::MailJobTerminated, Step::STATE_VACATED, 0, Status::MSG_INFO, true},
      {S::NOTIFY_NEVER, D::MailJobTerminated, Step::STATE_COMPLETED, 9, Status::MSG_ERROR, false},
      {S::NOTIFY_NEVER, D::MailMaxRejects, Step::STATE_REMOVED, 0, Status::MSG_INFO, false},
      {S::NOTIFY_START, D::MailJobNotRunnable, Step::STATE_NOTRUN, 0, Status::MSG_INFO, false},
      {S::NOTIFY_ERROR, D::MailJobTerminated, Step::STATE_COMPLETED, 0, Status::MSG_INFO, false},
      {S::NOTIFY_ERROR, D::MailJobTerminated, Step::STATE_COMPLETED, 1 << 8, Status::MSG_INFO, false},
      {S::NOTIFY_ERROR, D::MailJobTerminated, Step::STATE_COMPLETED, 9, Status::MSG_INFO, true},
      {S::NOTIFY_ERROR, D::MailJobNotRunnable, Step::STATE_NOTRUN, 0, Status::MSG_INFO, true},
      {S::NOTIFY_ERROR, D::MailJobTerminated, Step::STATE_REMOVED, 0, Status::MSG_ERROR, true},
      {S::NOTIFY_ERROR, D::MailCompleteNonrestartableJob, Step::STATE_REMOVED, 0, Status::MSG_INFO, true},
      {S::NOTIFY_COMPLETE, D::MailJobTerminated, Step::STATE_COMPLETED, 1 << 8, Status::MSG_INFO, true},
      {S::NOTIFY_COMPLETE, D::MailJobTerminated, Step::STATE_VACATED, 0, Status::MSG_INFO, false},
      {S::NOTIFY_COMPLETE, D::MailJobTerminated, Step::STATE_VACATED, 0, Status::MSG_ERROR, true},
      {S::NOTIFY_COMPLETE, D::MailMaxRejects, Step::STATE_REJECTED, 0, Status::MSG_INFO, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    // The rows have no names, so a failure is traced by the row's position, counted from 0.
    SCOPED_TRACE(i++);
    clearMails();
    // Comes before ended(), so that a message or an error level from the previous row cannot
    // decide this one.
    status->clearMessages();
    step->getStepVars().notification(c.setting);
    // Needs a message that is not null, because the level is stored together with it.
    ended(c.state, c.wait_status, "a message", c.level);
    notify(c.id, c.state);
    // The owner is the one recipient here, so a mail that is sent makes exactly one file.
    EXPECT_EQ(mails().size(), c.mailed ? 1u : 0u);
  }
}

// The setting is still NOTIFY_ALWAYS and the step has ended as COMPLETED, a combination that is
// mailed for an ordinary batch step.
TEST_F(UserMailTest, SomeStepsAndStatesAreNeverMailed) {
  ended(Step::STATE_COMPLETED, 0);
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything and get the fixture as
    // their argument.
    void (*prepare)(UserMailTest&);
    Step::state_code state;
  } cases[] = {
      {"running", [](UserMailTest&) {}, Step::STATE_RUNNING},
      {"pending", [](UserMailTest&) {}, Step::STATE_PENDING},
      {"interactive job", [](UserMailTest& t) { t.job->stepType(Job::INTERACTIVE); }, Step::STATE_COMPLETED},
      {"marked not to mail", [](UserMailTest& t) { t.ss->flags |= DONT_SEND_MAIL; }, Step::STATE_COMPLETED},
      {"NQS step", [](UserMailTest& t) { t.step->mode(Step::NQS); }, Step::STATE_COMPLETED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    // The step itself stays COMPLETED; for the first two cases it is the state passed here that
    // stops the mail.
    notify(KmDaemon::MailJobTerminated, c.state);
    EXPECT_TRUE(mails().empty());
  }
}

TEST_F(UserMailTest, MailGoesToTheOwnerOrToTheNotifyUsersButNeverToAnOption) {
  ended(Step::STATE_COMPLETED, 1 << 8);
  // The daemon mails a completing step before it files it as completed.
  step->state(Step::STATE_RUNNING);
  notify(KmDaemon::MailJobTerminated, Step::STATE_COMPLETED);
  ASSERT_EQ(mails().size(), 1u);
  std::string m = mails()[0];
  // Searching backwards from position 0 can match at the very start alone, so this checks the
  // whole header: owner, submitting host, job name and the empty line before the body.
  EXPECT_EQ(m.rfind("To: owner1\nFrom: submit.host\nSubject: myjob\n\n", 0), 0u) << m;
  EXPECT_TRUE(has(m, std::string("\t") + kExitOne + "\n")) << m;
  // The line follows the state passed to notify(), as the step itself is still RUNNING at this
  // point.
  EXPECT_TRUE(has(m, "Completed at: ")) << m;

  clearMails();
  // The users named here replace the owner, and the header then has no From line. Each copy
  // carries the full list in its To line.
  step->getStepVars().notify_user = string("ann@example.org, bob");
  notify(KmDaemon::MailJobTerminated, Step::STATE_COMPLETED);
  // The spool keeps one copy for each recipient.
  ASSERT_EQ(mails().size(), 2u);
  for (const std::string& copy : mails())
    EXPECT_EQ(copy.rfind("To: ann@example.org, bob\nSubject: myjob\n\n", 0), 0u) << copy;

  clearMails();
  // A recipient text that starts with a dash could be read as an option by a mail program. The
  // whole text is refused: bob gets no copy, and the mail does not fall back to the owner.
  step->getStepVars().notify_user = string("-oQ/tmp/x bob");
  notify(KmDaemon::MailJobTerminated, Step::STATE_COMPLETED);
  EXPECT_TRUE(mails().empty());
}

}  // namespace
