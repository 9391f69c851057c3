/*
 * Turns the kernel's small text files and numbered directory entries into plain values for the
 * daemon's managers. The two directory helpers give the base paths, numbered_entries finds which
 * numbers exist there, and the readers and the writer then take a full file path from the caller.
 * No state is kept between calls. The functions do not raise their own rights, so a caller that
 * needs root's holds an EffectiveRoot around them.
 */
#include "StartdSysFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "StartdProcFs.h"
#include "util/Debug.h"

namespace sysfs {

string cpu_dir() {
  return startd_root_path(string(), "sys/devices/system/cpu/");
}

string node_dir() {
  return startd_root_path(string(), "sys/devices/system/node/");
}

int entry_number(const char* name, const char* prefix) {
  size_t n = strlen(prefix);
  if (strncmp(name, prefix, n) != 0) return -1;
  const char* digits = name + n;
  // At most nine digits, so the largest result, 999999999, fits an int and atoi cannot overflow.
  if (!*digits || strlen(digits) > 9) return -1;
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return -1;
  return atoi(digits);
}

bool numbered_entries(const string& dir, const char* prefix, std::vector<int>& out, int& err) {
  out.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    err = errno;
    return false;
  }
  while (dirent* e = readdir(d)) {
    int n = entry_number(e->d_name, prefix);
    if (n >= 0) out.push_back(n);
  }
  closedir(d);
  return true;
}

IdRead read_core_id(const string& file, int& id, int& err) {
  struct stat st {};
  // Any failure of stat counts as Absent and leaves err untouched.
  if (stat(file.c_str(), &st) != 0) return IdRead::Absent;
  FILE* f = fopen(file.c_str(), "r");
  if (!f) {
    err = errno;
    return IdRead::OpenFailed;
  }
  char line[64];
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) return IdRead::ReadFailed;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old value would fail a good number.
  errno = 0;
  long v = strtol(line, &end, 10);
  if (end == line || errno || v > 0x7fffffffL || v < -0x7fffffffL) return IdRead::ReadFailed;
  while (*end == '\n' || *end == ' ' || *end == '\t') ++end;
  if (*end) return IdRead::ReadFailed;
  id = static_cast<int>(v);
  return IdRead::Ok;
}

Online read_online(const string& file, int& err) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Online::NoFile;
  char c = 0;
  ssize_t n = read(fd, &c, 1);
  err = n < 0 ? errno : 0;
  close(fd);
  if (n != 1) return Online::ReadFailed;
  return c == '1' ? Online::On : Online::Off;
}

int write_online(const string& file, char c, int& err) {
  int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  ssize_t n = write(fd, &c, 1);
  // A write that takes no byte without an error sets no errno; EIO keeps it from passing as
  // success.
  int werr = n == 1 ? 0 : (n < 0 ? errno : EIO);
  if (close(fd) != 0 && !werr) werr = errno;
  err = werr;
  return werr ? -2 : 0;
}

int64_t node_mem_total(const string& file, int& err) {
  FILE* f = fopen(file.c_str(), "r");
  if (!f) {
    err = errno;
    return -1;
  }
  char line[1024];
  int64_t kb = 0;
  while (fgets(line, sizeof line, f)) {
    const char* at = strstr(line, "MemTotal");
    if (!at) continue;
    // The line carries the node's number first: from "Node 1 MemTotal: 2048 kB" a search from its
    // start would give 1, not 2048.
    at += strlen("MemTotal");
    while (*at && (*at < '0' || *at > '9')) ++at;
    kb = *at ? strtoll(at, nullptr, 10) : 0;
    break;
  }
  fclose(f);
  return kb;
}

bool read_cpu_list(const string& file, std::vector<int>& cpus) {
  cpus.clear();
  FILE* f = fopen(file.c_str(), "r");
  if (!f) return false;
  char line[4096];
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  const char* p = line;
  // "0-3,8" adds 0 to 3, steps over the comma, then adds 8. On false, cpus may still hold the part
  // read so far.
  while (*p && *p != '\n') {
    char* end = nullptr;
    long a = strtol(p, &end, 10);
    if (end == p || a < 0 || a > 65535) return false;
    long b = a;
    p = end;
    if (*p == '-') {
      b = strtol(p + 1, &end, 10);
      if (end == p + 1 || b < a || b > 65535) return false;
      p = end;
    }
    for (long n = a; n <= b; ++n) cpus.push_back(static_cast<int>(n));
    if (*p == ',')
      ++p;
    else if (*p && *p != '\n')
      return false;
  }
  return !cpus.empty();
}

}  // namespace sysfs

EffectiveRoot::EffectiveRoot() : as_root_(0, static_cast<gid_t>(-1)) {}
