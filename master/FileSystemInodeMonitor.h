// FileSystemInodeMonitor watches the free inodes of a file system. A
// ReiserFS file system, which does not limit its inodes, gets none. See
// FileSystemMonitor for ownership and threads.
#pragma once

#include "FileSystemMonitor.h"

class FileSystemInodeMonitor : public FileSystemMonitor {
 public:
  // The f_type of ReiserFS.
  static constexpr long kReiserMagic = 0x52654973;

  using FileSystemMonitor::FileSystemMonitor;

  // As FileSystemSizeMonitor::create, for inodes; also null, logged, for a
  // ReiserFS directory.
  static FileSystemMonitor* create(const string& dir, FileSystemMonitorList& list,
                                   StatFsFunction query = ::statfs);

  void check() override;
};
