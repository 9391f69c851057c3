#include "util/FileTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool file_tail_lines(const char* path, int lines, std::vector<std::string>& out, long long max_bytes) {
  if (lines < 0) lines = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  int stat_rc = ::fstat(fd, &st);
  if (stat_rc < 0 || !S_ISREG(st.st_mode)) {
    int saved = stat_rc < 0 ? errno : EINVAL;
    ::close(fd);
    errno = saved;
    return false;
  }
  // Blocks are read backwards until enough line ends are in hand: one more
  // than the lines wanted, since the text after the last one may be the
  // start of the first line answered.
  std::string tail;
  long long end = st.st_size;
  long long floor = std::max(0LL, end - max_bytes);
  long long at = end;
  int ends = 0;
  constexpr long long kBlock = 8192;
  while (at > floor && ends <= lines) {
    long long from = std::max(floor, at - kBlock);
    std::string block(static_cast<size_t>(at - from), '\0');
    ssize_t n = ::pread(fd, block.data(), block.size(), from);
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    block.resize(static_cast<size_t>(n));
    // The line end closing the file's last line is not a line of its own.
    for (size_t i = 0; i < block.size(); ++i)
      if (block[i] == '\n' && from + static_cast<long long>(i) != end - 1) ++ends;
    tail.insert(0, block);
    at = from;
    if (n == 0) break;
  }
  ::close(fd);
  std::vector<std::string> all;
  size_t start = 0;
  while (start < tail.size()) {
    size_t nl = tail.find('\n', start);
    if (nl == std::string::npos) nl = tail.size();
    all.emplace_back(tail, start, nl - start);
    start = nl + 1;
  }
  // A line cut by the start of the reading is whole only at the file's start.
  if (at > 0 && !all.empty() && static_cast<int>(all.size()) > lines) all.erase(all.begin());
  size_t keep = std::min(all.size(), static_cast<size_t>(lines));
  out.assign(all.end() - static_cast<long>(keep), all.end());
  return true;
}
