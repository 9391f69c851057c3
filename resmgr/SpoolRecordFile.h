// SpoolRecordFile is the resource manager's protocol for its spool record
// files ("keys", "scheduler_registrations"): the file is opened read/write
// (created with mode 0660 when missing), locked whole for writing with a
// non-blocking record lock (five attempts one second apart), and read or
// written as one XDR record from its start through a CvStream: the protocol
// version, then the list in fast-path form. Closing unlocks and closes it.
// owner names the class in the log lines ("JobKeySetManager", ...).
//
// Ownership: the object owns the stream and the descriptor while open.
// Not thread-safe: the owning manager's lock serialises its use.
#pragma once

#include <memory>

#include "net/Machine.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/String.h"

class SpoolRecordFile {
 public:
  explicit SpoolRecordFile(const char* owner) : owner_(owner) {}
  ~SpoolRecordFile() { close(); }
  SpoolRecordFile(const SpoolRecordFile&) = delete;
  SpoolRecordFile& operator=(const SpoolRecordFile&) = delete;

  // Opens and locks path; false (logged) when it cannot. *is_new tells
  // whether the file was created. Nothing is done when already open.
  bool open(const string& path, bool* is_new);
  void close();
  bool isOpen() const { return stream_ != nullptr; }
  CvStream* stream() { return stream_.get(); }
  // Positions the file at its start with the stream set to decode or
  // encode; false when the file cannot be positioned.
  bool rewind(bool for_writing);
  // Ends the record with flush and syncs the file.
  bool finishWrite();

  // Reads the version and the list from the file's start into list, which
  // is left plain. `what` names the records in the trace ("Job Key Sets"),
  // `caller` the reading function in the error lines. 0 when the file
  // cannot be positioned or read whole.
  template <class T>
  int readList(ContextList<T>& list, const char* what, const char* caller);
  // Writes the version and list from the file's start, ends the record and
  // syncs; 0 when any of it fails.
  template <class T>
  int writeList(ContextList<T>& list, const char* what, const char* caller);
  // The form of the lists the files hold: not owner, not located.
  template <class T>
  static void makePlain(ContextList<T>& list) {
    list.notOwner();
    list.donotLocate();
  }

  static constexpr int kLockAttempts = 5;

 private:
  const char* owner_;
  string path_;
  std::unique_ptr<CvStream> stream_;
  int fd_ = -1;
};

template <class T>
int SpoolRecordFile::readList(ContextList<T>& list, const char* what, const char* caller) {
  if (!rewind(false)) return 0;
  dprintfx(D_FULLDEBUG, "Loading %s.\n", what);
  int version = 0;
  if (!stream_->route(version)) {
    dprintfx(D_ALWAYS, "%s ERROR routing version\n", caller);
    dprintfx(D_ALWAYS, "%s ERROR routing registrations\n", caller);
    return 0;
  }
  if (!list.routeFastPath(*stream_)) {
    dprintfx(D_ALWAYS, "%s ERROR routing registrations\n", caller);
    return 0;
  }
  // The lists of the file are plain whatever was stored.
  makePlain(list);
  return 1;
}

template <class T>
int SpoolRecordFile::writeList(ContextList<T>& list, const char* what, const char* caller) {
  if (!rewind(true)) return 0;
  dprintfx(D_FULLDEBUG, "Saving %s.\n", what);
  int version = CV_PROTOCOL_VERSION;
  int ok = stream_->route(version);
  if (!ok) {
    dprintfx(D_ALWAYS, "%s ERROR routing version\n", caller);
    dprintfx(D_ALWAYS, "%s ERROR routing registrations\n", caller);
  } else if (!(ok = list.routeFastPath(*stream_))) {
    dprintfx(D_ALWAYS, "%s ERROR routing registrations\n", caller);
  }
  if (!finishWrite()) ok = 0;
  return ok;
}
