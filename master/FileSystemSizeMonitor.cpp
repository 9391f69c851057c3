/*
 * Finds or makes the monitor that measures a file system's free bytes, and checks it. One monitor
 * serves all directories in its list that share a file system id, so create() may answer a monitor
 * made for an earlier directory.
 */
#include "FileSystemSizeMonitor.h"

#include <cerrno>
#include <cstring>

#include "util/Debug.h"
#include "util/ScaledNumber.h"

FileSystemMonitor* FileSystemSizeMonitor::create(const string& dir, FileSystemMonitorList& list,
                                                 StatFsFunction query) {
  const char* fn = __PRETTY_FUNCTION__;
  struct statfs info;
  if (query(dir.c_str(), &info) != 0) {
    // errno is saved at once, before the logging calls can change it.
    int err = errno;
    dprintfx(D_ALWAYS, "%s: statfs failed trying to locate a FileSystemSizeMonitor for %s.\nError was %s\n",
             fn, dir.c_str(), strerror(err));
    return nullptr;
  }
  dprintfx(D_FULLDEBUG, "%s: FileSystem id for %s is %x-%x\n", fn, dir.c_str(),
           static_cast<unsigned>(info.f_fsid.__val[0]), static_cast<unsigned>(info.f_fsid.__val[1]));
  for (auto& m : list)
    if (m->sameFileSystem(info)) {
      m->addDir(dir);
      return m.get();
    }
  dprintfx(D_FULLDEBUG, "%s: creating new FileSystemSizeMonitor\n", fn);
  list.emplace_back(new FileSystemSizeMonitor(dir, info, query));
  return list.back().get();
}

int64_t FileSystemSizeMonitor::freeBytes(const struct statfs& info) {
  uint64_t bsize = static_cast<uint64_t>(info.f_bsize);
  uint64_t bfree = static_cast<uint64_t>(info.f_bfree);
  // Dividing first avoids the overflow the product could have. With blocks of 4096 bytes the limit
  // is 2251799813685247 free blocks; one more would make 2^63 bytes, so INT64_MAX is answered. A
  // block size of 0 skips the division and gives 0.
  if (bsize != 0 && bfree > static_cast<uint64_t>(INT64_MAX) / bsize) return INT64_MAX;
  return static_cast<int64_t>(bsize * bfree);
}

void FileSystemSizeMonitor::check() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!prepare(fn)) return;
  int64_t value = freeBytes(_fs_info);
  dprintfx(D_FULLDEBUG, "%s: FileSystemMonitor for %s is %s bytes\n", fn, _msg.c_str(),
           ScaledNumber(value, "B").format(ScaledNumber::DECIMAL).c_str());
  checkThreshholds(value);
}
