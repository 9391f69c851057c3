// FileSystemMonitor watches one file system, known by the f_fsid of its
// statfs record, for the directories of this system that lie on it. It owns
// its thresholds (Terminate, Suspend, Notify, in the order added) and
// deletes them when it goes; the subclasses FileSystemSizeMonitor (free
// bytes) and FileSystemInodeMonitor (free inodes) supply check(), which
// queries the file system again and hands the value to every threshold in
// order. A query that fails is logged and leaves the thresholds as they
// were until the next check.
//
// The message that names the file system in mails ("Filesystem ID = ...
// Directory(ies) = ...") is built at the first successful check and kept.
//
// Owned by the list that made it (FileSystemMonitorList), then by the
// FileSystemIntervalTimer; deleted through the virtual destructor. Not
// thread-safe: checked by one thread at a time.
#pragma once

#include <sys/vfs.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Threshhold.h"
#include "util/String.h"

// The query of a file system: statfs, or a test's stand-in.
using StatFsFunction = int (*)(const char* path, struct statfs* out);

class FileSystemMonitor {
 public:
  // dir: the first directory; info: its statfs record; query: how later
  // checks ask again.
  FileSystemMonitor(const string& dir, const struct statfs& info, StatFsFunction query);
  virtual ~FileSystemMonitor() = default;
  FileSystemMonitor(const FileSystemMonitor&) = delete;
  FileSystemMonitor& operator=(const FileSystemMonitor&) = delete;

  virtual void check() = 0;

  // Appends dir unless an equal text is already there.
  void addDir(const string& dir);
  // Takes ownership.
  void addThreshhold(Threshhold* t);
  // The same setter on every threshold (only the Suspend one keeps it).
  void setLogs(int on);
  void setSavelogs(int on);
  void setSchedd(int on);
  void setStartd(int on);
  void setHistory(int on);
  void setReservationHistory(int on);
  // statfs of the first directory into the record: 1 on success, 0 on
  // failure (errno says why).
  int refresh();

  // Whether info is the record of this monitor's file system.
  bool sameFileSystem(const struct statfs& info) const;
  const std::vector<string>& directories() const { return _directories; }
  const std::vector<std::unique_ptr<Threshhold>>& threshholds() const { return _threshholds; }
  const string& message() const { return _msg; }

 protected:
  // Steps shared by both checks: the query (logged as fn on failure) and
  // the message. False when the thresholds are to be skipped.
  bool prepare(const char* fn);
  void checkThreshholds(int64_t value);

  std::vector<string> _directories;
  std::vector<std::unique_ptr<Threshhold>> _threshholds;
  string _msg;
  struct statfs _fs_info;
  StatFsFunction _query;
};

// Monitors in creation order, owned.
using FileSystemMonitorList = std::vector<std::unique_ptr<FileSystemMonitor>>;
