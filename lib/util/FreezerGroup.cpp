/*
 * Turns the v1 state words into file reads and writes for either kernel interface. The kind fixed
 * at construction picks the names and words, and both writers go through write_existing, which
 * opens without O_CREAT. For V2 the state is written to one file and read back from another, so a
 * successful write does not show that the state has been reached; readState does.
 */
#include "util/FreezerGroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool exists(const string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool begins(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Writes text whole to the file at path, which must exist: the count, or
// -1 (open_failed when the open was what failed).
int write_existing(const string& path, const char* text, int flags, bool& open_failed) {
  open_failed = false;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    open_failed = true;
    return -1;
  }
  size_t n = strlen(text);
  ssize_t w = write(fd, text, n);
  int err = errno;
  close(fd);
  // close may change errno, so the value left by the write is put back for the caller.
  errno = err;
  return w == static_cast<ssize_t>(n) ? static_cast<int>(w) : -1;
}
}  // namespace

FreezerGroup::Kind FreezerGroup::kindOf(const string& dir) {
  // "tasks" has to be tested first: a v1 group directory holds "cgroup.procs" as well and would
  // otherwise be taken for V2.
  if (exists(dir + "/tasks")) return V1;
  if (exists(dir + "/cgroup.procs") || exists(dir + "/cgroup.freeze")) return V2;
  return V1;
}

FreezerGroup::Kind FreezerGroup::kindOfStateFile(const string& state_file) {
  const char* s = state_file.c_str();
  const char* slash = strrchr(s, '/');
  return strcmp(slash ? slash + 1 : s, "cgroup.freeze") == 0 ? V2 : V1;
}

const char* FreezerGroup::writeText(const char* word) const {
  if (kind_ == V1) return word;
  return begins(word, "FROZEN") ? "1" : "0";
}

string FreezerGroup::readBackFile(const string& state_file) const {
  if (kind_ == V1) return state_file;
  const char* s = state_file.c_str();
  const char* slash = strrchr(s, '/');
  // "/g/job/cgroup.freeze" gives "/g/job"; a bare file name gives ".", the current directory.
  string dir = slash ? string(s, static_cast<int>(slash - s)) : string(".");
  return dir + "/cgroup.events";
}

int FreezerGroup::writeState(const string& state_file, const char* word, bool& open_failed) const {
  string text = string(writeText(word)) + "\n";
  return write_existing(state_file, text.c_str(), O_TRUNC, open_failed);
}

int FreezerGroup::readState(const string& state_file, string& word) const {
  FILE* f = fopen(readBackFile(state_file).c_str(), "re");
  if (!f) return -1;
  char* line = nullptr;
  size_t cap = 0;
  int rc = -2;
  // Cleared so that a zero after the reading means the file simply ended, which becomes ENODATA
  // below, while a read error keeps its own errno.
  errno = 0;
  if (kind_ == V1) {
    ssize_t n = getline(&line, &cap, f);
    if (n > 0) {
      if (line[n - 1] == '\n') line[n - 1] = '\0';
      word = line;
      rc = 0;
    }
  } else {
    while (getline(&line, &cap, f) > 0) {
      if (!begins(line, "frozen ")) continue;
      // "frozen " is seven characters long, so line[7] is the digit: "frozen 1" gives "FROZEN".
      word = line[7] == '1' ? "FROZEN" : "THAWED";
      rc = 0;
      break;
    }
  }
  int err = errno;
  free(line);
  fclose(f);
  errno = err;
  if (rc == -2 && errno == 0) errno = ENODATA;
  return rc;
}

int FreezerGroup::addTask(const string& dir, int pid, bool& open_failed) const {
  char text[32];
  snprintf(text, sizeof text, "%d\n", pid);
  return write_existing(tasksFile(dir), text, O_APPEND, open_failed) > 0 ? 0 : -1;
}
