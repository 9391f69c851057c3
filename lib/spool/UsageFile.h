// UsageFile is a step's usage file on an execution node,
// <execute directory>/job_usage.<step id>: the whole DispatchUsage of the
// step's dispatch, written by the accounting roll-up and read back when the
// step is rebuilt after a restart.
//
// Layout: one XDR record of the DispatchUsage in the framework's object
// encoding (the spool's form, ObjectQueue::encodeObject). fileWrite writes a
// temporary file beside it (".job_usage.<step id>.tmp", which no recovery
// pass takes for a usage file), flushes it and renames it over the old one,
// so a crash leaves either the old usage or the new one, never a torn one.
// The file is mode 0600.
//
// Ownership: the object holds one reference on its DispatchUsage and
// releases it when it goes; it does not attach itself to the usage (the
// caller sets DispatchUsage::usage_file) but clears that pointer when it goes
// while still attached. The descriptor is open only during a read or write.
//
// Results: return_code values; USAGE_FILE_FAILURE leaves errno set where a
// system call failed. fileRead changes the held usage only when the whole
// file was read and decoded as a DispatchUsage. A step id holding '/' is
// refused (it would lead out of the directory).
// Not thread-safe: the step that owns the dispatch guards it.
#pragma once

#include "util/Ref.h"
#include "util/String.h"

class DispatchUsage;
class FileDesc;

class UsageFile {
 public:
  enum return_code {
    USAGE_FILE_OK = 0,
    USAGE_FILE_EXISTS = 1,
    USAGE_FILE_FAILURE = 2,
    USAGE_FILE_NONE = 3,
  };

  // usage may be null (reads and writes then fail). No file is touched.
  UsageFile(DispatchUsage* usage, const string& execute_directory);
  ~UsageFile();
  UsageFile(const UsageFile&) = delete;
  UsageFile& operator=(const UsageFile&) = delete;

  // Names the file for the step, job_usage.<step id>, and answers its full
  // path.
  string fileName(const string& step_id);
  // The full path (empty before the file was named).
  string fileName() const;
  const string& baseName() const { return file_name; }
  const string& executeDirectory() const { return execute_directory; }

  // Replaces the held usage by the file's: USAGE_FILE_OK, USAGE_FILE_NONE
  // when there is no file, USAGE_FILE_FAILURE when it cannot be read or does
  // not hold a DispatchUsage.
  int fileRead();
  // Writes the held usage whole; USAGE_FILE_OK once it is on disk, else
  // USAGE_FILE_FAILURE (the old file is left as it was).
  int fileWrite();
  // 1 when the file exists, else 0.
  int fileExists() const;
  // USAGE_FILE_OK when the file is gone (also when there was none), else
  // USAGE_FILE_FAILURE.
  int remove();

  DispatchUsage* dispatchUsage() const { return dispatch_usage.get(); }

 private:
  bool named() const;

  Ref<DispatchUsage> dispatch_usage;
  string execute_directory;
  string file_name;
  FileDesc* fd = nullptr;
};
