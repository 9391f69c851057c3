// The local copies of a job's cluster input files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "job/Credential.h"
#include "KmJob.h"
#include "util/Debug.h"

namespace {
// What the copying child reports when it stops: the stage that failed, the
// pair it was at and errno.
struct CopyFailure {
  enum Stage { IDENTITY = 1, SOURCE, DESTINATION, TRANSFER };
  int stage;
  int pair;
  int err;
};

// Copies from to to; false with errno set and the failed stage.
bool copy_one(const char* from, const char* to, int& stage) {
  stage = CopyFailure::SOURCE;
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  stage = CopyFailure::DESTINATION;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    close(in);
    errno = err;
    return false;
  }
  stage = CopyFailure::TRANSFER;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  int err = errno;
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  close(in);
  errno = err;
  return ok;
}

string error_text(int err) {
  char text[128];
  return string(strerror_r(err, text, sizeof text));
}
}  // namespace

int KmJob::copyLocalClusterInputFiles(void* proxy, string& message) {
  const char* fn = "int KmJob::copyLocalClusterInputFiles(UserProxyProcess*, string&)";
  Vector<string> names = clusterInput();
  if (names.size() == 0) return 0;
  if (proxy) {
    message = "no user proxy takes cluster input file copies here";
    return -1;
  }
  dprintfx(D_ALWAYS, "(RIVIDO) %s: copies of input files exist for the local job.\n", fn);
  schedd_flags |= 2;
  if (names.size() % 2 != 0) {
    message = string::format("Job %s names the cluster input file %s without the name of its copy.", id().c_str(),
                             names[names.size() - 1].c_str());
    return -1;
  }
  std::vector<std::string> from, to;
  for (int i = 0; i + 1 < names.size(); i += 2) {
    if (names[i] == names[i + 1]) continue;
    from.push_back(names[i].c_str());
    to.push_back(names[i + 1].c_str());
  }
  if (from.empty()) return 0;
  Credential* owner = credential();
  string why;
  // The account database is asked here: the forked child of a threaded
  // daemon may not.
  if (!owner || owner->isPrivileged() || owner->verifyGroups(why) != Credential::CRED_OK) {
    message = string::format("Cannot copy the cluster input files of job %s as its owner: %s", id().c_str(),
                             owner ? (owner->isPrivileged() ? "its owner is root" : why.c_str()) : "it has none");
    return -1;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    message = string::format("Cannot copy the cluster input files of job %s: %s", id().c_str(),
                             error_text(errno).c_str());
    return -1;
  }
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    CopyFailure f{CopyFailure::IDENTITY, -1, 0};
    bool ok = owner->setProcessCredentials(0) == Credential::CRED_OK;
    if (!ok) f.err = errno;
    for (size_t i = 0; ok && i < from.size(); ++i) {
      if (!copy_one(from[i].c_str(), to[i].c_str(), f.stage)) {
        f.pair = static_cast<int>(i);
        f.err = errno;
        ok = false;
      }
    }
    if (!ok && write(report[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(2);
    _exit(ok ? 0 : 1);
  }
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    message = string::format("Cannot copy the cluster input files of job %s: %s", id().c_str(),
                             error_text(errno).c_str());
    return -1;
  }
  CopyFailure f{0, -1, 0};
  ssize_t got;
  while ((got = read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof f) && f.stage != 0) {
    std::string src = f.pair >= 0 ? from[static_cast<size_t>(f.pair)] : "";
    std::string dst = f.pair >= 0 ? to[static_cast<size_t>(f.pair)] : "";
    switch (f.stage) {
      case CopyFailure::IDENTITY:
        message = string::format("Cannot take the identity of %s to copy the cluster input files of job %s: %s",
                                 owner->userName().c_str(), id().c_str(), error_text(f.err).c_str());
        break;
      case CopyFailure::SOURCE:
        message = string::format("Cannot read the cluster input file %s of job %s: %s", src.c_str(), id().c_str(),
                                 error_text(f.err).c_str());
        break;
      case CopyFailure::DESTINATION:
        message = string::format("Cannot create %s, the copy of the cluster input file %s of job %s: %s", dst.c_str(),
                                 src.c_str(), id().c_str(), error_text(f.err).c_str());
        break;
      default:
        message = string::format("Cannot copy the cluster input file %s of job %s to %s: %s", src.c_str(),
                                 id().c_str(), dst.c_str(), error_text(f.err).c_str());
        break;
    }
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    message = string::format("The copy of the cluster input files of job %s ended abnormally (status %d).",
                             id().c_str(), status);
    return -1;
  }
  return 0;
}
