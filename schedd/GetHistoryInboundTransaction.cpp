/*
 * Picks a history file, sends a result code and perhaps the file, then empties the file only if
 * the requester confirms. One variable, result, carries the decision: the permission check sets
 * -3, a missing file gives -2, and otherwise HistoryFile::init supplies it. The history lock spans
 * init, the transfer, the acknowledgement and complete, so the file that may be emptied is the one
 * that was sent.
 */
#include "GetHistoryInboundTransaction.h"

#include <cerrno>

#include "net/PeerIdentity.h"
#include "history/JobHistoryFile.h"
#include "history/ReservationHistoryFile.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "util/Debug.h"

// An unauthenticated peer is refused before its user name is considered.
bool GetHistoryInboundTransaction::mayFetchHistory() const {
  const PeerIdentity* id = peerIdentity();
  if (!id || !id->authenticated) return false;
  if (id->cluster_daemon) return true;
  // With no CmdUser this holds only for an administrator.
  return cmdUserMatchesPeer() != 0;
}

// The history locks are taken only when the daemon and the file are there,
// and released under the same tests: conditions the analysis does not follow.
void GetHistoryInboundTransaction::do_command() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = "virtual void GetHistoryInboundTransaction::do_command()";
  dprintfx(D_COMMAND_TRACE, "@@@ GET_HISTORY\n");
  KmDaemon* d = KmDaemon::theKmDaemon;
  int result = 0;
  int ack = 0;
  int reservation = 0;
  int truncate = 0;
  if (!mayFetchHistory()) {
    dprintfx(D_ALWAYS, "GET_HISTORY: Username failed to match admin names.\n");
    result = -3;
  }
  stream->decode();
  // Older requesters send no such int, so reservation stays 0 and they get the job history. No
  // lock is held yet, so a failed read can return directly.
  if (remoteVersion() >= CV_VERSION_HISTORY_RESERVATIONS && !stream->route(reservation)) {
    dprintfx(D_ALWAYS, "GET_HISTORY: Cannot read the request.\n");
    status = 0;
    return;
  }
  HistoryFile* history = nullptr;
  bool shared = false;
  // A refused requester takes no lock and opens no file, but its request is still consumed before
  // the answer.
  if (result == 0) {
    if (reservation) {
      dprintfx(D_TRANSACTION | D_RESERVATION, "GET_HISTORY(RES): get reservation history file.\n");
    } else {
      dprintfx(D_TRANSACTION, "GET_HISTORY: get job history file.\n");
    }
    if (d) {
      d->historyShareLock(fn);
      shared = true;
      history = reservation ? static_cast<HistoryFile*>(d->reservationHistory)
                            : static_cast<HistoryFile*>(d->jobHistory);
    }
    result = history ? history->init() : -2;
  }
  stream->skiprecord();
  stream->encode();
  switch (result) {
    case -3:
      if (!stream->route(result) || !stream->endofrecord(1)) status = 0;
      dprintfx(D_ALWAYS, "GET_HISTORY:  User is not authorized. \n");
      // May return here because -3 left shared false and history null; the other cases must break
      // to reach the release below.
      return;
    case -2:
      if (!stream->route(result) || !stream->endofrecord(1)) status = 0;
      dprintfx(D_ALWAYS, "GET_HISTORY:  No history file available. \n");
      break;
    case -1:
      if (!stream->route(result) || !stream->endofrecord(1)) status = 0;
      dprintfx(D_ALWAYS, "GET_HISTORY: History file has a length of 0, file not sent.\n");
      break;
    default: {
      // No end of record follows this int, since the file data comes after it.
      if (!stream->route(result)) {
        status = 0;
        break;
      }
      NetFile file(history->descriptor(), stream, history->path());
      errno = 0;
      int64_t sent = file.send();
      if (sent < 0) {
        dprintfx(D_ALWAYS, "GET_HISTORY: Error sending history file. errno = %d\n", errno);
        status = 0;
        break;
      }
      string count = string::format("%lld", static_cast<long long>(sent));
      dprintfx(D_TRANSACTION, "GET_HISTORY: Sent %s bytes.\n", count.c_str());
      // The request's record was skipped before the answer: the next input
      // record is the acknowledgement.
      stream->decode();
      // An acknowledgement of 1 sets truncate to 1. If it is 0 or cannot be read, truncate stays 0
      // and the history is kept.
      if (stream->route(ack)) {
        truncate = ack != 0;
        stream->skiprecord();
      } else {
        status = 0;
      }
      break;
    }
  }
  dprintfx(D_ALWAYS, "GET_HISTORY: trunc = %i ack = %i RemoteVersion = %i\n", truncate, ack, -1);
  // Runs for empty files and failed transfers too, with truncate 0, and must come before the
  // unlock.
  if (history) history->complete(truncate);
  if (shared) d->historyUnLock(fn);
}

// Sends -2, the number also used for a missing history file, in the place where the requester
// expects the result. Returns 1 when the answer was sent and 0 otherwise.
int GetHistoryInboundTransaction::validateFailure() {
  int size = -2;
  dprintfx(D_FULLDEBUG, "GET_HISTORY: Validation check failed, returning %d size.\n", size);
  stream->encode();
  int rc = stream->route(size) && stream->endofrecord(1);
  if (!rc) dprintfx(D_ALWAYS, "GET_HISTORY: Cannot send file size.\n");
  return rc;
}
