#include "StepCpuMapFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "thread/ThreadFsIdentity.h"
#include "util/Debug.h"

namespace {

// Writes all of len bytes: 0, or the errno of the failure.
int write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// The map file's integers, one at a time; the end of the file (or a short
// last item) ends the sequence.
class IntReader {
 public:
  explicit IntReader(int fd) : fd_(fd) {}
  bool next(int32_t& v) {
    if (pos_ + sizeof v > len_) {
      size_t rest = len_ - pos_;
      memmove(buf_, buf_ + pos_, rest);
      len_ = rest;
      pos_ = 0;
      while (len_ < sizeof v) {
        ssize_t n = read(fd_, buf_ + len_, sizeof buf_ - len_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        len_ += static_cast<size_t>(n);
      }
    }
    memcpy(&v, buf_ + pos_, sizeof v);
    pos_ += sizeof v;
    return true;
  }

 private:
  int fd_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// 0 when fd is a regular file, else the errno to report.
int regular_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

StepCpuMapFiles::StepCpuMapFiles(const string& dir, uid_t uid, gid_t gid, std::vector<Instance> instances)
    : dir_(dir), uid_(uid), gid_(gid), instances_(std::move(instances)) {}

int StepCpuMapFiles::smallestId() const {
  int smallest = INT_MAX;
  for (const Instance& i : instances_)
    if (i.id < smallest) smallest = i.id;
  return smallest;
}

string StepCpuMapFiles::mapPath() const { return string::format("%s/cpu_map.%d", dir_.c_str(), smallestId()); }

string StepCpuMapFiles::translationPath() const {
  return string::format("%s/cpu_translation.%d", dir_.c_str(), smallestId());
}

// Without an owner the identity switch would leave the thread root's.
bool StepCpuMapFiles::ownerKnown() const {
  return uid_ != static_cast<uid_t>(-1) && gid_ != static_cast<gid_t>(-1);
}

void StepCpuMapFiles::logFailure(const char* fn, const string& path, int err) const {
  dprintfx(D_ALWAYS, "%s cannot create file, %s, errno = %d [%s].\n", fn, path.c_str(), err, strerror(err));
}

int StepCpuMapFiles::createAssignmentFile(const char* fn) {
  string path = mapPath();
  ThreadFsIdentity as(uid_, gid_);
  if (!ownerKnown() || !as.ok()) {
    logFailure(fn, path, EPERM);
    return -1;
  }
  // O_EXCL makes "already there" and the creation one step, and with it a
  // planted link is never followed: both leave the name as it is.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return 1;
    logFailure(fn, path, errno);
    return -1;
  }
  std::vector<int32_t> items;
  for (const Instance& i : instances_) {
    items.push_back(i.id);
    for (int cpu : i.cpus) items.push_back(cpu);
    items.push_back(-1);
  }
  items.push_back(-1);
  int err = write_all(fd, items.data(), items.size() * sizeof(int32_t));
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(path.c_str());
    logFailure(fn, path, err);
    return -1;
  }
  return 0;
}

int StepCpuMapFiles::createTranslationFile(const char* fn) {
  string map_path = mapPath();
  string path = translationPath();
  ThreadFsIdentity as(uid_, gid_);
  if (!ownerKnown() || !as.ok()) {
    logFailure(fn, map_path, EPERM);
    return -1;
  }
  // O_NONBLOCK: a pipe in the file's place must not hold the daemon.
  int in = open(map_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    logFailure(fn, map_path, errno);
    return -1;
  }
  if (int err = regular_file(in)) {
    close(in);
    logFailure(fn, map_path, err);
    return -1;
  }

  unsigned map[kCpuCount];
  for (int i = 0; i < kCpuCount; ++i) map[i] = static_cast<unsigned>(i);
  IntReader r(in);
  int32_t id;
  bool more = true;
  while (more && (more = r.next(id)) && id >= 0) {
    const Instance* now = nullptr;
    for (const Instance& i : instances_)
      if (i.id == id) {
        now = &i;
        break;
      }
    // The j-th old CPU goes to the j-th CPU the instance has now; an old
    // number outside the table still takes its place in that pairing.
    size_t j = 0;
    int32_t old;
    while ((more = r.next(old)) && old != -1) {
      if (!now) continue;
      if (j < now->cpus.size() && old >= 0 && old < kCpuCount) map[old] = static_cast<unsigned>(now->cpus[j]);
      ++j;
    }
  }
  close(in);

  int out = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (out < 0) {
    logFailure(fn, path, errno);
    return -1;
  }
  if (int err = regular_file(out)) {
    close(out);
    logFailure(fn, path, err);
    return -1;
  }
  string text;
  for (int i = 0; i < kCpuCount; ++i) text += string::format("%u %u\n", static_cast<unsigned>(i), map[i]);
  int err = write_all(out, text.c_str(), static_cast<size_t>(text.length()));
  if (close(out) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(path.c_str());
    logFailure(fn, path, err);
    return -1;
  }
  return 0;
}
