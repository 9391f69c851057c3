/*
 * Holds what the size and inode monitors share: the directories, the thresholds, the last statfs
 * record and the message text. A subclass's check() calls prepare() first, which refreshes the
 * record, and goes on to checkThreshholds() only when that succeeds. The setters reach the
 * thresholds already added, so addThreshhold() has to come before them.
 */
#include "FileSystemMonitor.h"

#include <cerrno>
#include <cstring>

#include "util/Debug.h"

FileSystemMonitor::FileSystemMonitor(const string& dir, const struct statfs& info, StatFsFunction query)
    : _fs_info(info), _query(query) {
  _directories.push_back(dir);
}

void FileSystemMonitor::addDir(const string& dir) {
  // Compared as text, so "/var" and "/var/" would both be kept. The first entry never changes, and
  // refresh() queries that one.
  for (const string& d : _directories)
    if (d == dir) return;
  _directories.push_back(dir);
}

void FileSystemMonitor::addThreshhold(Threshhold* t) {
  _threshholds.emplace_back(t);
}

void FileSystemMonitor::setLogs(int on) {
  for (auto& t : _threshholds) t->setLogs(on);
}

void FileSystemMonitor::setSavelogs(int on) {
  for (auto& t : _threshholds) t->setSavelogs(on);
}

void FileSystemMonitor::setSchedd(int on) {
  for (auto& t : _threshholds) t->setSchedd(on);
}

void FileSystemMonitor::setStartd(int on) {
  for (auto& t : _threshholds) t->setStartd(on);
}

void FileSystemMonitor::setHistory(int on) {
  for (auto& t : _threshholds) t->setHistory(on);
}

void FileSystemMonitor::setReservationHistory(int on) {
  for (auto& t : _threshholds) t->setReservationHistory(on);
}

int FileSystemMonitor::refresh() {
  struct statfs info;
  // Read into a local record first, so a failed query leaves the last good one in place.
  if (_query(_directories[0].c_str(), &info) != 0) return 0;
  _fs_info = info;
  return 1;
}

bool FileSystemMonitor::sameFileSystem(const struct statfs& info) const {
  return info.f_fsid.__val[0] == _fs_info.f_fsid.__val[0] && info.f_fsid.__val[1] == _fs_info.f_fsid.__val[1];
}

bool FileSystemMonitor::prepare(const char* fn) {
  if (!refresh()) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: statfs failed trying to check a FileSystemMonitor for %s.\nError was %s\n", fn,
             _directories[0].c_str(), strerror(err));
    return false;
  }
  // Built once: a directory added after the first successful check would not appear in the
  // message.
  if (_msg.empty()) {
    _msg = string::format("Filesystem ID = %x %x", static_cast<unsigned>(_fs_info.f_fsid.__val[0]),
                          static_cast<unsigned>(_fs_info.f_fsid.__val[1]));
    _msg += "\nDirectory(ies) =";
    for (size_t i = 0; i < _directories.size(); ++i) {
      if (i > 0) _msg += ", ";
      _msg += _directories[i];
    }
  }
  return true;
}

void FileSystemMonitor::checkThreshholds(int64_t value) {
  for (auto& t : _threshholds) t->check(value, _msg);
}
