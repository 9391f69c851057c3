// FileSystemSizeMonitor watches the free bytes of a file system (block size
// times free blocks, the superuser's reserve included). See
// FileSystemMonitor for ownership and threads.
#pragma once

#include "FileSystemMonitor.h"

class FileSystemSizeMonitor : public FileSystemMonitor {
 public:
  using FileSystemMonitor::FileSystemMonitor;

  // The size monitor of the file system that holds dir: the first of list
  // with the same file system (dir is added to it), else a new one appended
  // to list. Null, logged, when the file system cannot be queried. The
  // monitor stays owned by list.
  static FileSystemMonitor* create(const string& dir, FileSystemMonitorList& list,
                                   StatFsFunction query = ::statfs);

  void check() override;
  // The free bytes of a statfs record (capped at INT64_MAX).
  static int64_t freeBytes(const struct statfs& info);
};
