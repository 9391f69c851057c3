// Mail to the job's owner: whether a step's end is mailed, to whom, and the
// bodies of the mails.
#include <ctime>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/LocalMailer.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

namespace {
// Catalogue form of the mail lines.
constexpr DebugFlags kMailText = 0x82;
// The message set in which all mail texts are looked up; the number after it in each call picks
// the message, and the English text follows.
constexpr int kMailSet = 21;

// ctime_r's text, which ends in a newline.
string time_text(time_t t) {
  char buf[64];
  // A time that cannot be converted still yields a newline, so the mail keeps its line structure.
  if (!ctime_r(&t, buf)) return string("\n");
  return string(buf);
}

// The state that sendMail reports on this thread (-1: none). A step is
// mailed before it is filed under its final state, so the completion body
// learns from here that a completing step has completed.
thread_local int t_mailed_state = -1;

// Sets the reported state for one scope. The destructor puts back the earlier value, so an early
// return or a nested mail leaves no stale state on the thread.
struct MailedState {
  explicit MailedState(int s) : previous(t_mailed_state) { t_mailed_state = s; }
  ~MailedState() { t_mailed_state = previous; }
  int previous;
};

// Gives null for a missing record array or an index outside the machine list, so callers need to
// test only the result.
Status* record_at(ScheddStep* ss, int i) {
  if (!ss->completion_record || i < 0 || i >= ss->machineListCount()) return nullptr;
  return ss->completion_record[i];
}

void append(Mailer& m, const string& text) {
  // The text goes through %s because it may hold percent signs, from program arguments for
  // instance, which must not be read as a format.
  m.append_line("%s", text.c_str());
}

// The step header of every body; interactive_line is false for the
// not-runnable body, which has no header for an interactive step.
void step_header(ScheddStep* ss, Mailer& m, const char* first_line, bool interactive_line) {
  KmStep* step = ss->step;
  // A step without a master task is taken for an interactive one, which has no executable to name.
  if (Task* master = step->masterTask()) {
    append(m, dprintfToBuf(kMailText, kMailSet, 1, first_line, step->id().c_str()));
    append(m, dprintfToBuf(kMailText, kMailSet, 10, "\tExecutable: %s\n",
                           master->taskVars().executable().c_str()));
    append(m, dprintfToBuf(kMailText, kMailSet, 11, "\tExecutable arguments: %s\n",
                           master->taskVars().execArgs().c_str()));
  } else if (interactive_line) {
    append(m,
           dprintfToBuf(kMailText, kMailSet, 44, "\nInteractive Corvane Job Step: %s\n", step->id().c_str()));
  }
}

void time_line(Mailer& m, int number, const char* label, int64_t seconds) {
  // Only the label comes from the catalogue; the layout of the time is the same for all lines.
  string text = catalog_text(kMailSet, number, label);
  KmDaemon::mailFormatTime(m, text.c_str(), static_cast<int>(seconds));
}

bool error_seen(ScheddStep* ss) {
  for (int i = 0; i < ss->machineListCount(); ++i) {
    Status* st = record_at(ss, i);
    // Messages at information level do not count as an error, so a machine that merely reported
    // something does not cause a mail.
    if (st && st->messages().size() > 0 && st->messageLevel() > Status::MSG_INFO) return true;
  }
  return false;
}

// The notification setting's verdict.
bool mail_wanted(int notification, KmDaemon::MailId id, int state, int completion_code, bool error) {
  // These two mails report an outcome that the state alone does not show, so the error and
  // complete settings both let them through.
  bool special = id == KmDaemon::MailCompleteNonrestartableJob || id == KmDaemon::MailMaxRejects;
  switch (notification) {
    case StepVars::NOTIFY_ALWAYS:
      return true;
    case StepVars::NOTIFY_ERROR:
      if (special || state == Step::STATE_NOTRUN) return true;
      // Only the low seven bits count as failure here: a code of 0x0009 gives 9 and is mailed,
      // while 0x0100 gives 0 and leaves the decision to the machines' messages.
      if (state == Step::STATE_COMPLETED && (completion_code & 0x7f) != 0) return true;
      return error;
    case StepVars::NOTIFY_COMPLETE:
      if (special || state == Step::STATE_COMPLETED || state == Step::STATE_NOTRUN) return true;
      return error;
    // Every other setting means no mail, even when an error was seen.
    default:
      return false;
  }
}
}  // namespace

// Runs the tracker program first and mails second, so the tracker also learns of ends that are not
// mailed. Interactive jobs get neither, and states outside the switch are ignored.
void KmDaemon::notifyUser(ScheddStep* ss, MailId id, int state) {
  if (!ss || !ss->step) return;
  Job* job = ss->step->job();
  if (job && job->stepType() == Job::INTERACTIVE) return;
  switch (state) {
    case Step::STATE_RUNNING:
      // A running step runs only its tracker program.
      jobControl().invokeTracker(ss, state);
      return;
    case Step::STATE_COMPLETED:
    case Step::STATE_REJECTED:
    case Step::STATE_REMOVED:
    case Step::STATE_VACATED:
    case Step::STATE_NOTRUN:
      jobControl().invokeTracker(ss, state);
      break;
    default:
      return;
  }
  // Past this point only the mail is held back, by the flag on the record or for an NQS step; the
  // tracker has already run.
  if ((ss->flags & DONT_SEND_MAIL) || ss->step->mode() == Step::NQS) return;
  sendMail(ss, id, state);
}

// Applies the owner's notification setting, picks the address, lets the method for the mail id
// write the body and sends the result. A failed send is only logged, so it does not affect how the
// step ends.
void KmDaemon::sendMail(ScheddStep* ss, MailId id, int state) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  Job* job = step->job();
  dprintfx(D_FULLDEBUG, "sendMail : Step %s with MailId %d, state %d, and completion code %#.8x\n",
           step->id().c_str(), static_cast<int>(id), state, step->completionCode());
  if (!mail_wanted(step->stepVars().notification(), id, state, step->completionCode(), error_seen(ss)))
    return;
  // Tested here because the job supplies the name, the submitting host and the owner used below.
  if (!job) return;
  // Mail for a step of another cluster would go back to that cluster; this
  // daemon mails from here.
  if (CvCluster* c = CvConfig::this_cluster)
    LocalMailer::configure(c->get_string(CV_VarMailProgram).c_str(), c->get_string(CV_VarMailSpool).c_str());
  LocalMailer mailer;
  const string& notify = step->stepVars().notify_user;
  // An address given with the step is used as it stands, with an empty host. Otherwise the mail
  // goes to the job's owner at the host from which the job was submitted.
  if (notify.length() > 0) {
    mailer.initialize(notify, string(), job->name());
  } else {
    string owner = job->credential() ? job->credential()->userName() : string();
    mailer.initialize(owner, job->submitHost(), job->name());
  }
  // Must stand before the switch, as mailJobCompletion reads this state while it writes the body.
  MailedState reported(state);
  switch (id) {
    case MailJobTerminated:
      mailJobCompletion(ss, mailer, nullptr);
      break;
    case MailJobNotRunnable:
      mailJobNotRunnable(ss, mailer);
      break;
    case MailMaxRejects:
      mailJobMaxRejects(ss, mailer, state);
      break;
    case MailCompleteNonrestartableJob:
      mailCompleteNonrestartable(ss, mailer);
      break;
    case MailNone:
      break;
  }
  if (mailer.send() != 0)
    dprintfx(D_ALWAYS, "sendMail: The mail for step %s could not be sent.\n", step->id().c_str());
}

// Splits seconds into days and a clock time: 93784 gives 1 day and a rest of 7384, printed as 1
// 02:03:04. The label is set right in 25 columns so that the times line up.
void KmDaemon::mailFormatTime(Mailer& m, const char* label, int seconds) {
  int days = seconds / 86400;
  int rest = seconds % 86400;
  m.append_line("%25s %3d %02d:%02d:%02d\n", label, days, rest / 3600, (rest % 3600) / 60, rest % 60);
}

// Writes the full report: header, messages by machine, counts, dates and times used. The
// alternative text is printed only when the machine list is empty, in place of messages that no
// machine could have given.
void KmDaemon::mailJobCompletion(ScheddStep* ss, Mailer& m, string* alternative) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  Job* job = step->job();
  step_header(ss, m, "\nCorvane Job Step: %s\n", true);
  for (int i = 0; i < ss->machineListCount(); ++i) {
    Status* st = record_at(ss, i);
    // A machine that left no record or no messages gets no heading either.
    if (!st || st->messages().size() == 0) continue;
    const char* name = ss->machine_list[i] ? ss->machine_list[i]->name() : "";
    append(m, dprintfToBuf(kMailText, kMailSet, 29, "\tState for machine: %s\n", name));
    for (int k = 0; k < st->messages().size(); ++k) m.append_line("\t%s\n", st->messages()[k].c_str());
  }
  if (ss->machineListCount() == 0 && alternative) m.append_line("\t%s\n", alternative->c_str());
  append(m, dprintfToBuf(kMailText, kMailSet, 30, "This job step was dispatched to run %d time(s).\n",
                         step->startCount()));
  append(m, dprintfToBuf(kMailText, kMailSet, 31, "This job step was rejected by Starter %d time(s).\n",
                         ss->reject_count));
  time_t queued = job ? job->queueDate() : 0;
  append(m, dprintfToBuf(kMailText, kMailSet, 13, "Submitted at: %s", time_text(queued).c_str()));
  // A start time of 0 means that none was recorded, and the line is left out rather than showing
  // the epoch.
  if (step->startTime() != 0)
    append(m, dprintfToBuf(kMailText, kMailSet, 14, "Started at: %s", time_text(step->startTime()).c_str()));
  // While a removal is pending, the step's messages hold the name of whoever canceled it. They are
  // cleared once printed, so the name does not turn up in a later text.
  if (step->state() == Step::STATE_REMOVE_PENDING) {
    string by;
    step->getMessages(by);
    append(m, dprintfToBuf(kMailText, kMailSet, 47, "The job step was canceled by %s at: %s\n", by.c_str(),
                           time_text(step->completionDate()).c_str()));
    step->clearMessages();
  }
  if (step->completionDate() != 0) {
    if (step->state() == Step::STATE_COMPLETED || t_mailed_state == Step::STATE_COMPLETED)
      append(m, dprintfToBuf(kMailText, kMailSet, 15, "Completed at: %s",
                             time_text(step->completionDate()).c_str()));
    else
      append(m, dprintfToBuf(kMailText, kMailSet, 16, "Exited at: %s",
                             time_text(step->completionDate()).c_str()));
    // Real time runs from submission, not from the start, so it includes the time in the queue.
    // Submitted at 1000 and completed at 4700 gives 3700 seconds, shown as 0 01:01:40.
    time_line(m, 17, "Real Time:", step->completionDate() - queued);
  }
  // The four totals are copied under one hold so that they belong together, and the lock is
  // released before the slower formatting.
  TotalUsageGuard usageHold(*ss, TracedLock::READ);
  // Entry 0 of a total is printed as user time and entry 2 as system time, for the step and the
  // starter alike.
  int64_t step_user = ss->step_usage_total.value(0), step_sys = ss->step_usage_total.value(2);
  int64_t starter_user = ss->starter_usage_total.value(0), starter_sys = ss->starter_usage_total.value(2);
  usageHold.release();
  time_line(m, 18, "Job Step User Time:", step_user);
  time_line(m, 19, "Job Step System Time:", step_sys);
  time_line(m, 20, "Total Job Step Time:", step_user + step_sys);
  m.append_line("\n");
  time_line(m, 21, "Starter User Time:", starter_user);
  time_line(m, 22, "Starter System Time:", starter_sys);
  time_line(m, 23, "Total Starter Time:", starter_user + starter_sys);
  m.append_line("\n");
}

// The body is the header followed by the step's own messages, which give the reason; no machine
// records are read.
void KmDaemon::mailJobNotRunnable(ScheddStep* ss, Mailer& m) {
  if (!ss || !ss->step) return;
  step_header(ss, m, "\nCorvane Job step: %s\n", false);
  m.append_line("\n");
  string text;
  ss->step->getMessages(text);
  append(m, text);
}

// The state passed in, not the one in the step, tells a cancellation from a hold; the configured
// hold type then separates system hold from user hold.
void KmDaemon::mailJobMaxRejects(ScheddStep* ss, Mailer& m, int state) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  step_header(ss, m, "\nCorvane Job Step: %s\n", true);
  bool cancelled = state == Step::STATE_REMOVED;
  bool system_hold = maxRejectHoldType() == 1;
  const char* cmd = dprintf_command();
  if (cancelled)
    append(m, dprintfToBuf(kMailText, kMailSet, 59,
                           "%s: Step %s has been canceled because it has been rejected %d time(s).\n", cmd,
                           step->id().c_str(), ss->reject_count));
  else if (system_hold)
    append(m,
           dprintfToBuf(kMailText, kMailSet, 65,
                        "%s: Step %s has been put on system hold because it has been rejected %d time(s).\n",
                        cmd, step->id().c_str(), ss->reject_count));
  else
    append(m, dprintfToBuf(kMailText, kMailSet, 60,
                           "%s: Step %s has been put on user hold because it has been rejected %d time(s).\n",
                           cmd, step->id().c_str(), ss->reject_count));
  // The reason comes from the machine that rejected the step. If its index lies outside the list
  // or it has no record, the paragraph is left out.
  Status* reason = record_at(ss, ss->reject_mach);
  if (reason && reason->messages().size() > 0) {
    append(m, dprintfToBuf(kMailText, kMailSet, 12, "\nThe reason for the rejection is:\n\t%s",
                           reason->messages()[0].c_str()));
    // Starts at 1 because the first message was already printed with the heading.
    for (int k = 1; k < reason->messages().size(); ++k) m.append_line("\t%s", reason->messages()[k].c_str());
    m.append_line("\n");
  }
  if (cancelled) {
    append(m, dprintfToBuf(kMailText, kMailSet, 24, "The job step was canceled at: %s\n",
                           time_text(step->completionDate()).c_str()));
    append(m, dprintfToBuf(kMailText, kMailSet, 26, "Please resubmit the job.\n"));
  } else {
    // A hold has no completion date, so the current time is shown; one text is used for either
    // kind of hold.
    string now = time_text(time(nullptr));
    if (system_hold)
      append(m, dprintfToBuf(kMailText, kMailSet, 43, "\nThe job step was put on system hold at: %s\n",
                             now.c_str()));
    else
      append(m, dprintfToBuf(kMailText, kMailSet, 25, "\nThe job step was put on user hold at: %s\n",
                             now.c_str()));
    append(m, dprintfToBuf(kMailText, kMailSet, 27, "Use cvhold to release the job.\n"));
  }
  append(m, dprintfToBuf(kMailText, kMailSet, 28, "Or contact your System Administrator.\n"));
}

// Reuses the completion report with its own message added. The message must sit in a machine's
// completion record to be printed, so the code looks for the master's record, then for its status
// in the step, and finally makes one.
void KmDaemon::mailCompleteNonrestartable(ScheddStep* ss, Mailer& m) {
  if (!ss || !ss->step) return;
  string text("Non restartable completion state.");
  // Without machines or a record array there is no slot to fill, so the text is passed as the
  // alternative.
  if (ss->machineListCount() == 0 || !ss->completion_record) {
    mailJobCompletion(ss, m, &text);
    return;
  }
  Status* master = ss->completion_record[0];
  if (!master && ss->machine_list[0]) {
    // The master machine's status in the step is the record it would have
    // reported into.
    master = ss->step->machineStatus(ss->machine_list[0]->name());
    if (master) ss->completion_record[0] = master;
  }
  if (master) {
    // Set before the report is written, which prints whatever messages the record holds at that
    // moment.
    master->setMessage(text, Status::MSG_ERROR);
    mailJobCompletion(ss, m, nullptr);
    return;
  }
  // No status anywhere for the master machine: one for this mail only.
  Status made;
  made.exitStatus(ss->step->completionCode());
  made.setMessage(text, Status::MSG_ERROR);
  // The record points to a local object, so the slot must be null again before this method
  // returns, or it would point to a dead object.
  ss->completion_record[0] = &made;
  mailJobCompletion(ss, m, nullptr);
  ss->completion_record[0] = nullptr;
}
