#include "ShmKeyLine.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "config/CvConfigParser.h"

namespace {
constexpr const char kKey[] = "CorvaConfigShmKey";

bool is_key_line(const std::string& line) {
  std::string key, value;
  return CvConfigParser::split_line(line, key, value) && key == kKey;
}
}  // namespace

std::string with_shm_key(const std::string& text, int key) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    if (!is_key_line(line)) out.append(text, at, next - at);
    at = next;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  char buf[64];
  snprintf(buf, sizeof buf, "%s = %d\n", kKey, key);
  out += buf;
  return out;
}

int save_shm_key(int key, const std::string& file) {
  std::string text;
  struct stat st;
  bool exists = stat(file.c_str(), &st) == 0;
  if (exists) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int e = errno;
    close(fd);
    if (n < 0) {
      errno = e;
      return -1;
    }
  }
  std::string fresh = with_shm_key(text, key);
  std::string tmp = file + ".XXXXXX";
  int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = true;
  if (exists)
    ok = fchmod(fd, st.st_mode & 07777) == 0 && (fchown(fd, st.st_uid, st.st_gid) == 0 || geteuid() != 0);
  else
    ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < fresh.size();) {
    ssize_t n = write(fd, fresh.data() + done, fresh.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (ok) ok = fsync(fd) == 0;
  int e = errno;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), file.c_str()) == 0) return 0;
  e = errno;
  unlink(tmp.c_str());
  errno = e;
  return -1;
}
