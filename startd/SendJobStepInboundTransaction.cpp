/*
 * Serves a starter asking for its step: reads id and pid, answers 1 or 0, and after a 1 sends the
 * level and the job and reads the acknowledgement. The reference from getEntry is held until the
 * end, while the step lock is taken only after the answer went out. The pid may still be recorded
 * when sending the job failed.
 */
#include "SendJobStepInboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Job.h"
#include "spool/StatusFile.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

void SendJobStepInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  string sid;
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "SEND_JOB_STEP: Cannot receive step id from Starter. errno = %d\n", errno);
    status = 0;
    return;
  }
  int pid = 0;
  // An unreadable pid becomes 0, which the pid > 0 test below keeps from being recorded.
  if (!stream->route(pid)) pid = 0;
  stream->skiprecord();
  Startd* d = Startd::theStartd;
  StartdStep* step = senderIsDaemon("SEND_JOB_STEP") ? d->Starters.getEntry(sid) : nullptr;
  if (step && step->hasEnded()) {
    step->unref(fn);
    step = nullptr;
  }
  if (!step) dprintfx(D_ALWAYS, "SEND_JOB_STEP: Unable to locate job data for step %s.\n", sid.c_str());
  stream->encode();
  if (!(status = send_ack(step ? 1 : 0))) {
    dprintfx(D_ALWAYS, "%s: Error sending acknowledgement routing step %s.\n", fn, sid.c_str());
    if (step) step->unref(fn);
    return;
  }
  if (!step) return;
  StepLockGuard stepHold(*step, fn);
  stream->routeFlag(make_route_flag(CV_XactStartd, CV_XactStarter, SendJobStepCmd));
  int level = step->_level;
  Element* e = step->job();
  if (stream->route(level) && stream->route(e) && stream->endofrecord(1)) {
    stream->decode();
    int ack = 0;
    if (stream->route(ack) && stream->skiprecord())
      step->Flags |= 0x2000;
    else
      dprintfx(D_ALWAYS, "%s: Cannot receive ack from Starter for step %s, errno = %d\n", fn, sid.c_str(), errno);
  } else {
    dprintfx(D_ALWAYS, "%s: Cannot send job to Starter for step %s, errno = %d\n", fn, sid.c_str(), errno);
    status = 0;
  }
  // A real_StarterPid of 0 means none was recorded yet, so a repeated request changes nothing
  // here. With StarterPid 500 and a received pid of 520, saved_StarterPid becomes 500 while
  // StarterPid and real_StarterPid become 520.
  if ((step->_energy_flag & Step::FLAG_ENERGY_ON) && step->real_StarterPid == 0 && pid > 0) {
    dprintfx(D_FULLDEBUG, "%s: Step %s: starter pid %d, real starter pid %d.\n", fn, sid.c_str(), step->StarterPid,
             pid);
    step->real_StarterPid = pid;
    step->saved_StarterPid = step->StarterPid;
    step->StarterPid = pid;
    step->realUnixStreamQueue();
    d->Starters.setRealStarterPid(pid);
    if (!step->status_file || step->status_file->save(StatusFile::STARTER_PID, pid) != StatusFile::STATUS_FILE_OK)
      dprintfx(D_ALWAYS, "%s: %s can't to write status file, errno = %d\n", fn, sid.c_str(), errno);
  }
  // The lock goes before the reference, since unref could free the step the guard still refers to.
  stepHold.release();
  step->unref(fn);
}
