/*
 * Finds or makes the monitor that counts a file system's free inodes, and checks it. create()
 * queries the directory once, then either adds it to the monitor in the list with the same file
 * system id or appends a new one. check() queries again through the base's prepare() and passes
 * the count to the thresholds.
 */
#include "FileSystemInodeMonitor.h"

#include <cerrno>
#include <cstring>

#include "util/Debug.h"
#include "util/ScaledNumber.h"

FileSystemMonitor* FileSystemInodeMonitor::create(const string& dir, FileSystemMonitorList& list,
                                                  StatFsFunction query) {
  const char* fn = __PRETTY_FUNCTION__;
  struct statfs info;
  if (query(dir.c_str(), &info) != 0) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: statfs failed trying to locate a FileSystemInodeMonitor for %s.\nError was %s\n",
             fn, dir.c_str(), strerror(err));
    return nullptr;
  }
  // Tested before the list is searched, so such a directory neither joins a monitor nor makes one.
  if (static_cast<long>(info.f_type) == kReiserMagic) {
    dprintfx(
        D_ALWAYS,
        "Inode monitoring will not be performed on %1$s because it is a Reiser Filesystem which does not "
        "limit the number of inodes.\n",
        dir.c_str());
    return nullptr;
  }
  dprintfx(D_FULLDEBUG, "%s: FileSystem id for %s is %x-%x.  Type is %x\n", fn, dir.c_str(),
           static_cast<unsigned>(info.f_fsid.__val[0]), static_cast<unsigned>(info.f_fsid.__val[1]),
           static_cast<unsigned>(info.f_type));
  for (auto& m : list)
    if (m->sameFileSystem(info)) {
      m->addDir(dir);
      return m.get();
    }
  dprintfx(D_FULLDEBUG, "%s: creating new FileSystemInodeMonitor\n", fn);
  list.emplace_back(new FileSystemInodeMonitor(dir, info, query));
  return list.back().get();
}

void FileSystemInodeMonitor::check() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!prepare(fn)) return;
  uint64_t ffree = static_cast<uint64_t>(_fs_info.f_ffree);
  // f_ffree is unsigned: a count of 2^63 or more is capped at INT64_MAX, as the plain cast would
  // turn it negative.
  int64_t value = ffree > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ffree);
  dprintfx(D_FULLDEBUG, "%s: FileSystemMonitor for %s is %s\n", fn, _msg.c_str(),
           ScaledNumber(value, "").format(ScaledNumber::DECIMAL).c_str());
  checkThreshholds(value);
}
