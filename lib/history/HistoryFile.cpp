/*
 * Opens, measures, empties and closes a history file on disk, and mails the administrators on
 * behalf of the subclasses. historyFd is the shared state: it is either null or a descriptor that
 * opened properly, and the other methods test it before use. A shipping runs from init() to
 * complete() under one hold of the lock.
 */
#include "history/HistoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/LocalMailer.h"
#include "thread/FileDesc.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

HistoryFile::HistoryFile(const string& path, std::atomic<int>& acct_flags)
    : lock(1, 0), history_file(path), acct_flags_(acct_flags) {}

HistoryFile::~HistoryFile() { delete historyFd; }

int HistoryFile::fileMode() {
  CvCluster* c = CvConfig::this_cluster;
  if (c && !c->get_history_permission().empty()) return CvCluster::CheckSetHistoryPermission(c->get_history_permission());
  return kDefaultMode;
}

void HistoryFile::open() {
  close();
  int mode = fileMode();
  // A file not made yet gets its mode from the open below.
  if (chmod(history_file.c_str(), mode) != 0 && errno != ENOENT) {
    string text = string::format("%03o", mode);
    dprintfx(D_CATALOG | D_ALWAYS, 1, 24, "%1$s: 2512-031 Cannot change mode on file %2$s to %3$s.\n",
             dprintf_command(), history_file.c_str(), text.c_str());
  }
  dprintfx(D_TRANSACTION, "%s: Attempting to open %s with permission %03o\n", __PRETTY_FUNCTION__,
           history_file.c_str(), mode);
  // With O_APPEND, writes go to the end even after init() has moved the offset to 0.
  historyFd = history_file.empty() ? nullptr : FileDesc::open(history_file.c_str(), O_RDWR | O_CREAT | O_APPEND, mode);
  // A FileDesc without a valid descriptor is turned into null, so callers need only one test.
  if (historyFd && historyFd->fd() < 0) {
    delete historyFd;
    historyFd = nullptr;
  }
  if (!historyFd) dprintfx(D_ALWAYS, "Cannot open history file %s. errno = %d\n", history_file.c_str(), errno);
}

void HistoryFile::close() {
  delete historyFd;
  historyFd = nullptr;
}

int HistoryFile::init() {
  traced_lock_write(lock, __PRETTY_FUNCTION__, __LINE__, "History File Lock");
  open();
  if (!historyFd) return -2;
  off_t size = lseek(historyFd->fd(), 0, SEEK_END);
  // Also catches a failed lseek, which returns -1.
  if (size < 1) return -1;
  if (lseek(historyFd->fd(), 0, SEEK_SET) != 0) return -1;
  return 1;
}

void HistoryFile::complete(int truncate) {
  // Must precede close(), which drops the descriptor. A failure is only logged, so the lock is
  // still released.
  if (truncate && historyFd && ftruncate(historyFd->fd(), 0) != 0)
    dprintfx(D_ALWAYS, "%s: Cannot truncate history file %s. errno = %d\n", __PRETTY_FUNCTION__,
             history_file.c_str(), errno);
  if (!acctEnabled()) close();
  traced_unlock(lock, __PRETTY_FUNCTION__, __LINE__, "History File Lock");
}

int HistoryFile::syncFile() {
  // Nothing open counts as success.
  if (!historyFd) return 0;
  return fsync(historyFd->fd()) == 0 ? 0 : errno;
}

void HistoryFile::mailAdministrators(const string& subject, Vector<string>& lines) {
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return;
  Vector<string> admins = c->get_administrator_list();
  string to;
  for (int i = 0; i < admins.size(); ++i) {
    // Empty names add no separator: "a", "", "b" gives "a b".
    if (admins[i].empty()) continue;
    if (!to.empty()) to += " ";
    to += admins[i];
  }
  if (to.empty()) return;
  LocalMailer mail;
  mail.initialize(to, string(), subject);
  // The "%s" keeps a percent sign in a line from being read as a format.
  for (int i = 0; i < lines.size(); ++i) mail.append_line("%s", lines[i].c_str());
  mail.send();
}
