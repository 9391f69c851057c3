/*
 * Looks up a uid with getpwuid_r, doubling the buffer on ERANGE up to 1 MiB.
 */
#include "util/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

string user_name_of(uid_t uid) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = hint > 0 ? static_cast<size_t>(hint) : 1024;
  for (; size <= (1u << 20); size *= 2) {
    std::vector<char> buf(size);
    passwd pw;
    passwd* found = nullptr;
    int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || !found) {
      // getpwuid_r returns its error code; 0 without an entry becomes ENOENT.
      errno = rc ? rc : ENOENT;
      return string();
    }
    // pw_name points into buf, so it is copied before buf goes.
    return string(found->pw_name);
  }
  errno = ERANGE;
  return string();
}
