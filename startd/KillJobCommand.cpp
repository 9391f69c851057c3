/*
 * Answers a remove order first and terminates the step afterwards.
 */
#include "KillJobCommand.h"

#include <cerrno>

#include "sdo/CvStream.h"
#include "spool/StatusFile.h"
#include "Startd.h"
#include "util/Debug.h"

void KillJobCommand::do_command() {
  if (!readStepId(sid, "TERMINATE_JOB: Cannot read sid\n")) return;
  bool allowed = admitStepOrder("KillJob", sid);
  // For a refused sender the file is not looked up, so the 0 says nothing about whether the step
  // exists.
  int answer = allowed && StatusFile(sid).fileExists() ? 1 : 0;
  if (!(status = send_ack(answer)))
    dprintfx(D_ALWAYS, "TERMINATE_JOB: Job %s Cannot send ack. errno = %d\n", sid.c_str(), errno);
  if (!allowed) return;
  Startd::theStartd->Starters.terminate_job(1, sid, nullptr);
}
