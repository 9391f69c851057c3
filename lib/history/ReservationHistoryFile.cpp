/*
 * Appends plain text to the reservation history, with one write and one sync for each text, all
 * under the file's lock. appendTexts() stops at the first failure and switches A_RES off; after
 * releasing the lock it logs the failure and mails the administrators. append() only logs, and
 * leaves both the file and the accounting flags alone.
 */
#include "history/ReservationHistoryFile.h"

#include <cerrno>

#include "net/LocalHost.h"
#include "reservation/Reservation.h"
#include "thread/FileDesc.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

ReservationHistoryFile::ReservationHistoryFile(const string& path, std::atomic<int>& acct_flags)
    : HistoryFile(path, acct_flags) {
  TracedLock g(lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "Reservation History File Lock");
  open();
}

ReservationHistoryFile::~ReservationHistoryFile() {
  TracedLock g(lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "Reservation History File Lock");
  close();
}

int ReservationHistoryFile::append(Context* item) {
  auto* r = dynamic_cast<Reservation*>(item);
  // The reservation model builds no occurrence history text yet: nothing is
  // written, and nobody may count the reservation as recorded.
  dprintfx(D_ALWAYS, "RES: Reservation histories are not recorded yet; %s is not written to %s.\n",
           r ? r->id().c_str() : "no reservation", history_file.c_str());
  return 0;
}

int ReservationHistoryFile::appendTexts(const string& reservation_id, Vector<string>& texts) {
  const char* fn = "int ReservationHistoryFile::appendTexts(const string&, Vector<string>&)";
  TracedLock g(lock, TracedLock::WRITE, fn, __LINE__, "History File Lock");
  open();
  int err = 0;
  bool failed = false;
  if (!historyFd) {
    // Without a descriptor the error is given as ENOENT, whatever kept the file from opening.
    err = ENOENT;
    failed = true;
    accountingOff(A_RES);
  }
  // An empty list makes no round and answers 1, provided the file opened.
  for (int i = 0; !failed && i < texts.size(); ++i) {
    const string& t = texts[i];
    errno = 0;
    ssize_t n = historyFd->write(t.c_str(), t.length());
    if (n != static_cast<ssize_t>(t.length())) {
      // A short write may leave errno at 0. If 10 of 17 bytes are taken and errno is 0, the
      // failure is reported as EIO.
      err = errno ? errno : EIO;
      failed = true;
      accountingOff(A_RES);
      break;
    }
    // Syncing inside the loop means that the texts before a later failure are already on disk.
    if (int sync_err = syncFile()) {
      err = sync_err;
      failed = true;
      accountingOff(A_RES);
    }
  }
  // The lock is released first, so that other users of the file do not wait for the mail.
  g.release();
  if (!failed) return 1;
  dprintfx(D_ALWAYS, "RES: Writing %s to reservation history file FAILED, errno = %d.\n", reservation_id.c_str(), err);
  const char* prog = dprintf_command();
  string host = local_host_name();
  Vector<string> body(0, 4);
  body.insert(dprintfToBuf(D_CATALOG, 21, 67,
                           "%s: Error appending reservation %s to the reservation history file, errno = %d.\n", prog,
                           reservation_id.c_str(), err));
  body.insert(dprintfToBuf(D_CATALOG, 21, 68, "%s: Accounting for reservations has been disabled on machine: %s.\n",
                           prog, host.c_str()));
  body.insert(dprintfToBuf(D_CATALOG, 21, 64, "%s: Re-enable with: cvrctl -h %s reconfig or cvrctl -h %s recycle.\n",
                           prog, host.c_str(), host.c_str()));
  mailAdministrators(dprintfToBuf(D_CATALOG, 21, 61, "%s: Problem with history file.", prog), body);
  return 0;
}
