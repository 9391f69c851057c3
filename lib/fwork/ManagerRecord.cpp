/*
 * Keeps one small file per manager role, holding the manager's name and a newline, in a directory
 * the caller gives. A write fills a temporary file beside the record and renames it into place
 * last, so a reader finds the old record or the new one, not half of one. The public functions
 * only choose the file; write_record and remove_record do the work.
 */
#include "fwork/ManagerRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/Debug.h"
#include "util/WriteAll.h"

namespace {

constexpr const char* kCm = ".cm_rec";
constexpr const char* kResd = ".resd_rec";
constexpr const char* kRegMgr = ".regmgr_rec";

int write_record(const string& dir, const char* file, const string& name) {
  const char* fn = __PRETTY_FUNCTION__;
  if (dir.empty()) {
    dprintfx(D_ALWAYS, "%s: no log directory for %s.\n", fn, file);
    return -1;
  }
  // The name is the record's single line, so a newline inside it would split the record.
  if (strchr(name.c_str(), '\n') || name.empty()) {
    dprintfx(D_ALWAYS, "%s: refusing to record the manager name \"%s\" in %s.\n", fn, name.c_str(), file);
    return -1;
  }
  const string path = manager_record_path(dir, file);
  // One temporary name per writer, so two writers never share a file.
  static std::atomic<unsigned> serial{0};
  // The serial is shared by the three records: the third write of process 412, for "/log/.cm_rec",
  // uses "/log/.cm_rec.412.2".
  const string temp =
      dprintfToBuf(0, 0, 0, "%s.%d.%u", path.c_str(), static_cast<int>(getpid()), serial.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    dprintfx(D_ALWAYS, "%s: cannot create %s, errno = %d.\n", fn, temp.c_str(), errno);
    return -1;
  }
  const string line = name + "\n";
  bool ok = write_all(fd, line.c_str(), static_cast<size_t>(line.length()));
  // The mode is the record's whatever the process's mask.
  if (ok) ok = ::fchmod(fd, 0644) == 0;
  // The content must reach the disk before the rename, or a crash could leave the record's name on
  // an empty file.
  if (ok) ok = ::fsync(fd) == 0;
  // Saved before close(), which may change errno; a close error counts only when the earlier steps
  // worked.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    dprintfx(D_ALWAYS, "%s: cannot write %s, errno = %d.\n", fn, path.c_str(), err);
    ::unlink(temp.c_str());
    return -1;
  }
  return 0;
}

int remove_record(const string& dir, const char* file) {
  if (dir.empty()) return 0;
  const string path = manager_record_path(dir, file);
  // A record that is already gone counts as removed, so removal can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    dprintfx(D_ALWAYS, "%s: cannot remove %s, errno = %d.\n", __PRETTY_FUNCTION__, path.c_str(), errno);
    return -1;
  }
  return 0;
}

}  // namespace

string manager_record_path(const string& dir, const char* file) {
  string path = dir;
  // "/log" and "/log/" both give "/log/.cm_rec". An empty dir would give "/.cm_rec" in the root
  // directory, which is why write_record and remove_record test for it first.
  if (path.length() == 0 || path.c_str()[path.length() - 1] != '/') path += "/";
  path += file;
  return path;
}

int write_cm_rec(const string& dir, const string& name) {
  return write_record(dir, kCm, name);
}
int remove_cm_rec(const string& dir) {
  return remove_record(dir, kCm);
}
int write_resd_rec(const string& dir, const string& name) {
  return write_record(dir, kResd, name);
}
int remove_resd_rec(const string& dir) {
  return remove_record(dir, kResd);
}
int write_regmgr_rec(const string& dir, const string& name) {
  return write_record(dir, kRegMgr, name);
}
int remove_regmgr_rec(const string& dir) {
  return remove_record(dir, kRegMgr);
}
