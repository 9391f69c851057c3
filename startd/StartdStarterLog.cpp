// The private logs of a starter that is gone, merged into the starter log.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "Startd.h"
#include "util/Debug.h"

namespace {
// Appends the file at from to the open descriptor to and removes it; false
// when from cannot be opened.
bool merge_into(int to, const string& from) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(to, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  close(in);
  if (ok)
    unlink(from.c_str());
  else
    dprintfx(D_ALWAYS, "Cannot merge starter log %s, errno = %d.\n", from.c_str(), errno);
  return true;
}
}  // namespace

void Startd::clean_starter_log(int pid) {
  string log = CvConfig::this_cluster ? CvConfig::this_cluster->copy_string(CV_VarStarterLog) : string();
  if (log.empty() || pid <= 0) return;
  int to = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (to < 0) {
    dprintfx(D_ALWAYS, "Cannot open starter log %s, errno = %d.\n", log.c_str(), errno);
    return;
  }
  string base = string::format("%s.%d", log.c_str(), pid);
  merge_into(to, base + ".old");
  for (int tries = 0; tries < 10 && !merge_into(to, base); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  close(to);
}
