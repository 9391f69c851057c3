// SpoolRecordFile is the resource manager's protocol for its spool record
// files ("keys", "scheduler_registrations"): the file is opened read/write
// (created with mode 0660 when missing), locked whole for writing with a
// non-blocking record lock (five attempts one second apart), and read or
// written as one XDR record from its start through a CvStream. Closing
// unlocks and closes it. owner names the class in the log lines
// ("JobKeySetManager", ...).
//
// Ownership: the object owns the stream and the descriptor while open.
// Not thread-safe: the owning manager's lock serialises its use.
#pragma once

#include <memory>

#include "sdo/CvStream.h"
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

  static constexpr int kLockAttempts = 5;

 private:
  const char* owner_;
  string path_;
  std::unique_ptr<CvStream> stream_;
  int fd_ = -1;
};
