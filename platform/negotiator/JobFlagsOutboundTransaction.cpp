/*
 * Sends one step's flags and three times as a single record, then waits on the same connection for
 * the scheduling daemon's int. A failure in either half leaves status 0. Since the values are
 * members and are not altered by a try, reInit can have the same order sent again.
 */
#include "JobFlagsOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobFlagsOutboundTransaction::JobFlagsOutboundTransaction(const string& step_id, unsigned flags,
                                                         time_t user_hold_time, time_t last_hold_time,
                                                         time_t last_system_hold_time)
    : OutboundTransAction(JobFlagsCmd, SockStream),
      sid_(step_id),
      flags_(static_cast<int>(flags)),
      times_{static_cast<long>(user_hold_time), static_cast<long>(last_hold_time),
             static_cast<long>(last_system_hold_time)} {
  sender = CV_XactCM;
  receiver = CV_XactSchedd;
}

void JobFlagsOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "JOB_FLAGS: Sending flags %d for step %s to schedd.\n", flags_, sid_.c_str());
  stream->routeFlag(routeFlag());
  // The stream routes through a reference, so a copy is handed over and flags_ stays as built.
  int flags = flags_;
  status = stream->route(sid_) && stream->route(flags) && stream->route32(times_[0]) &&
           stream->route32(times_[1]) && stream->route32(times_[2]) && stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "JOB_FLAGS: Cannot send the flags of step %s to schedd.\n", sid_.c_str());
    return;
  }
  int ack = 0;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "JOB_FLAGS: Cannot receive the answer to the flags of step %s.\n", sid_.c_str());
    return;
  }
  // An answer of 0 is kept as -1, because 0 in answer_ means that none was read.
  answer_ = ack == 0 ? -1 : ack;
  dprintfx(D_TRANSACTION, "JOB_FLAGS: Schedd answered %d to the flags of step %s.\n", ack, sid_.c_str());
}

// Counts its own calls and ignores the argument: with kMaxTries 3 the first two calls answer RETRY
// and the third DEQUEUE.
int JobFlagsOutboundTransaction::reInit(int) {
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "JOB_FLAGS: Flags of step %s not delivered after %d tries; given up.\n", sid_.c_str(),
           tries_);
  return DEQUEUE;
}
