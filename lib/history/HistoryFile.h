// HistoryFile is one of the scheduling daemon's accounting history files:
// the job history file (JobHistoryFile) or the reservation history file
// (ReservationHistoryFile), at a path the configuration names.
//
// The file is kept open between appends only as far as the subclass says:
// open() always closes first, an append reopens for every record, and
// complete() closes the file when its accounting has been switched off.
// The accounting flag word belongs to the process and is shared with the
// caller; a write failure clears the file's bit in it (acctBit()), so the
// daemon appends nothing more until it is reconfigured or recycled, and the
// administrators are mailed. Failures never reach the caller as errors.
//
// Shipping the file (GetHistoryCmd): init() takes `lock` for write and
// keeps it in every case; the caller ends with complete(), which releases
// it. Between the two, descriptor() is the open file at offset 0.
//
// Locks: `lock` serialises appends, shipping, construction and
// destruction; it is a leaf (nothing else is taken under it but the
// configuration's values, which the caller's Configuration lock guards).
#pragma once

#include <atomic>

#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class Context;
class FileDesc;

class HistoryFile {
 public:
  // Bits of the process's accounting flag word.
  enum acct_bits { A_ON = 0x1, A_DETAIL = 0x2, A_RES = 0x8 };
  // The mode of a history file when the configuration names none.
  static constexpr int kDefaultMode = 0660;

  // path: the file; acct_flags: the process's accounting flag word, which
  // must outlive the object. The file stays usable until the owner deletes
  // it: a daemon that shuts down still records the steps that end on the
  // way, up to the point where it closes its history files.
  HistoryFile(const string& path, std::atomic<int>& acct_flags);
  virtual ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // (Re)opens the file for reading and appending, creating it with the
  // configured mode; descriptor() is null when that failed.
  virtual void open() REQUIRES(lock);
  virtual void close() REQUIRES(lock);
  // Appends the history of item; answers 1 when it is in the file, 0 when
  // not (logged, mailed, accounting for the file switched off).
  virtual int append(Context* item) = 0;
  // Takes lock for write and keeps it: 1 the file is open at offset 0, -1
  // it is empty, -2 it could not be opened.
  virtual int init() ACQUIRE(lock);
  // Ends a shipping: truncate nonzero empties the file; a file whose
  // accounting is off is closed; lock is released.
  virtual void complete(int truncate) RELEASE(lock);
  // Nonzero while the file's accounting bit is set.
  virtual int acctEnabled() = 0;

  const string& path() const { return history_file; }
  FileDesc* descriptor() { return historyFd; }
  // The mode history files are made with: the configured history
  // permission, else kDefaultMode.
  static int fileMode();

  Semaphore lock;

 protected:
  // Clears bit in the accounting flag word.
  void accountingOff(int bit) { acct_flags_.fetch_and(~bit); }
  int acctFlags() const { return acct_flags_.load(); }
  // Mails the cluster's administrators (CORVA_ADMIN); nothing when none.
  static void mailAdministrators(const string& subject, Vector<string>& lines);
  // fsync of the open file; 0 or the error number.
  int syncFile();

  string history_file;
  FileDesc* historyFd = nullptr;

 private:
  std::atomic<int>& acct_flags_;
};
