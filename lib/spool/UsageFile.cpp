/*
 * Moves one DispatchUsage between memory and its file in the execute directory. fileName(step_id)
 * has to come first, because named() refuses to read, write, look up or remove a file while the
 * name or the directory is empty. fileRead decodes the bytes into a second object and copies that
 * into the held one; fileWrite encodes the held one and puts it in place by rename. Both leave fd
 * null again when they return.
 */
#include "spool/UsageFile.h"
#include "spool/SpoolFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "job/DispatchUsage.h"
#include "spool/ObjectQueue.h"
#include "thread/FileDesc.h"

namespace {

constexpr const char kPrefix[] = "job_usage.";
constexpr const char kLabel[] = "UsageFile";
// Far above the usage of any dispatch; a larger file is not ours.
constexpr off_t kMaxFileBytes = 64 << 20;

}  // namespace

UsageFile::UsageFile(DispatchUsage* usage, const string& dir)
    : dispatch_usage(usage, kLabel), execute_directory(dir) {}

UsageFile::~UsageFile() {
  delete fd;
  if (!dispatch_usage) return;
  // Another file object may have been attached to the usage since, so only a pointer to this one
  // is cleared. This comes before reset(), which may drop the last reference.
  if (dispatch_usage->usage_file == this) dispatch_usage->usage_file = nullptr;
  dispatch_usage.reset();
}

string UsageFile::fileName(const string& step_id) {
  // An empty step id takes the name away again, so named() refuses the calls that follow.
  file_name = step_id.empty() ? string() : string(kPrefix) + step_id;
  return fileName();
}

string UsageFile::fileName() const {
  if (file_name.empty()) return string();
  return join_path(execute_directory, file_name);
}

bool UsageFile::named() const {
  if (file_name.empty() || file_name.find('/') >= 0 || execute_directory.empty()) {
    errno = EINVAL;
    return false;
  }
  return true;
}

int UsageFile::fileRead() {
  if (!dispatch_usage || !named()) {
    errno = EINVAL;
    return USAGE_FILE_FAILURE;
  }
  string path = fileName();
  fd = FileDesc::open(path.c_str(), O_RDONLY);
  if (!fd) return errno == ENOENT ? USAGE_FILE_NONE : USAGE_FILE_FAILURE;
  std::string bytes;
  int rc = USAGE_FILE_FAILURE;
  struct stat st;
  if (::fstat(fd->fd(), &st) == 0) {
    // Checked before the buffer is sized, so a directory or an oversized file costs no memory.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
      errno = EINVAL;
    } else {
      bytes.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      ssize_t n = 1;
      while (got < bytes.size() && n > 0) {
        n = fd->read(&bytes[got], bytes.size() - got);
        if (n > 0) got += static_cast<size_t>(n);
      }
      if (got == bytes.size())
        rc = USAGE_FILE_OK;
      else if (n == 0)
        errno = EIO;  // the file shrank while it was read
    }
  }
  // Closing the descriptor may change errno, and the caller needs the one from the read.
  int saved = errno;
  delete fd;
  fd = nullptr;
  errno = saved;
  if (rc != USAGE_FILE_OK) return rc;

  Element* e = ObjectQueue::decodeObject(bytes);
  auto* read = dynamic_cast<DispatchUsage*>(e);
  if (!read) {
    if (e) release_element(e);
    errno = EINVAL;
    return USAGE_FILE_FAILURE;
  }
  Ref<DispatchUsage> held(read, kLabel);
  // The held object is filled in place, not exchanged, so others that refer to it see the new
  // values.
  dispatch_usage->assign(*read);
  return USAGE_FILE_OK;
}

int UsageFile::fileWrite() {
  if (!dispatch_usage || !named()) {
    errno = EINVAL;
    return USAGE_FILE_FAILURE;
  }
  std::string bytes;
  if (!ObjectQueue::encodeObject(dispatch_usage.get(), bytes)) {
    errno = EINVAL;
    return USAGE_FILE_FAILURE;
  }
  string path = fileName();
  string temp = join_path(execute_directory, string(".") + file_name + ".tmp");
  // A temporary file left by a crash is ours to replace.
  ::unlink(temp.c_str());
  fd = FileDesc::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return USAGE_FILE_FAILURE;
  bool ok = ::fchmod(fd->fd(), 0600) == 0 &&
            fd->write(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            sync_file(fd->fd(), true) == 0;
  int saved = errno;
  // A close error counts as a failed write, but an earlier error keeps its own errno.
  if (fd->close() < 0 && ok) {
    ok = false;
    saved = errno;
  }
  delete fd;
  fd = nullptr;
  if (ok && ::rename(temp.c_str(), path.c_str()) < 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
    return USAGE_FILE_FAILURE;
  }
  // The new name is durable only once the directory is flushed as well.
  if (sync_directory(execute_directory) < 0) return USAGE_FILE_FAILURE;
  return USAGE_FILE_OK;
}

int UsageFile::fileExists() const {
  if (!named()) return 0;
  struct stat st;
  return ::stat(fileName().c_str(), &st) == 0 ? 1 : 0;
}

int UsageFile::remove() {
  if (!named()) return USAGE_FILE_FAILURE;
  if (::unlink(fileName().c_str()) < 0) return errno == ENOENT ? USAGE_FILE_OK : USAGE_FILE_FAILURE;
  return USAGE_FILE_OK;
}
