/*
 * Reads, edits and swaps whole configuration files. line_key decides which key a line sets, and
 * comment_out and value both rest on it, the first ignoring case and the second not. comment_out
 * works on text in memory; replace brings a text to disk through a temporary file and a rename.
 */
#include "MasterFile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/Debug.h"
#include "util/Trim.h"

namespace {

constexpr char kBlanks[] = " \t\r\n";

}  // namespace

namespace master_file {

bool read(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  // An empty file sets the fail bit on the output stream only, so it still reads as "" with true.
  // On failure the caller's text is untouched.
  if (in.bad()) return false;
  *text = all.str();
  return true;
}

std::string line_key(const std::string& line) {
  std::string t = trim(line, kBlanks);
  if (t.empty() || t[0] == '#') return "";
  size_t eq = t.find('=');
  if (eq == std::string::npos) return "";
  return trim(t.substr(0, eq), kBlanks);
}

std::string comment_out(const std::string& text, const char* key) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (strcasecmp(line_key(line).c_str(), key) == 0) out += "#";
    // A last line without a line break gains one, so "a=1" comes back as "a=1\n" even when no key
    // matched.
    out += line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool replace(const std::string& given, const std::string& text, mode_t mode) {
  // A master file that is a symbolic link keeps being one: the file it
  // names is the one replaced.
  std::string path = given;
  struct stat link;
  if (lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = realpath(given.c_str(), nullptr);
    if (real) {
      path = real;
      free(real);
    }
  }
  // The new file lies in the target's directory because rename cannot cross file systems.
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    dprintfx(D_ALWAYS, "Cannot make a new file beside %s: %s.\n", path.c_str(), strerror(errno));
    return false;
  }
  struct stat old;
  // mkstemp makes the file with owner access only, so the wanted bits are set explicitly, which
  // also bypasses the umask.
  bool ok = fchmod(fd, mode & 07777) == 0;
  if (ok && stat(path.c_str(), &old) == 0 && geteuid() == 0) ok = fchown(fd, old.st_uid, old.st_gid) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (ok) ok = fsync(fd) == 0;
  // Kept because close and unlink may change errno before the message is printed.
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    dprintfx(D_ALWAYS, "Cannot replace %s: %s.\n", path.c_str(), strerror(err));
  }
  return ok;
}

bool value(const std::string& path, const char* key, std::string* out) {
  std::ifstream in(path);
  std::string line;
  bool found = false;
  // As the programs read the file: the key's exact spelling, the last line
  // winning.
  while (in && std::getline(in, line)) {
    if (line_key(line) != key) continue;
    *out = trim(line.substr(line.find('=') + 1), kBlanks);
    found = true;
  }
  return found;
}

}  // namespace master_file
