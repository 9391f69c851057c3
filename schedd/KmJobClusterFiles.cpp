// The local copies of a job's cluster input files.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "job/Credential.h"
#include "KmJob.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// The longest the copies of one job may take before the child is stopped:
// a source that never ends must not hold the arrival for ever.
constexpr int kCopyLimitSeconds = 300;

// What the copying child reports when it stops: the stage that failed, the
// pair it was at and errno.
struct CopyFailure {
  // Numbering starts at 1 so that a stage of 0, which the parent sets before it reads, means that
  // no report came.
  enum Stage { IDENTITY = 1, SOURCE, NOT_REGULAR, DESTINATION, TRANSFER };
  int stage;
  // Index into the from and to vectors; -1 when the failure came before the first pair.
  int pair;
  int err;
};

// Copies from to to; false with errno set and the failed stage.
bool copy_one(const char* from, const char* to, int& stage) {
  // stage is set ahead of the calls it stands for, so a plain early return already tells the
  // caller which message fits.
  stage = CopyFailure::SOURCE;
  // Without blocking (a FIFO's open waits for a writer) and never through a
  // link; only a regular file is read, and that in blocking mode.
  int in = open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st;
  // The opened descriptor is tested, not the path, so the file that is checked is the one that is
  // read even if the name is replaced meanwhile.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    // close() may change errno, so the value is kept across it, here and on the later error paths.
    int err = errno;
    close(in);
    stage = CopyFailure::NOT_REGULAR;
    errno = err;
    return false;
  }
  int fl = fcntl(in, F_GETFL);
  if (fl < 0 || fcntl(in, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int err = errno;
    close(in);
    errno = err;
    return false;
  }
  stage = CopyFailure::DESTINATION;
  // An existing destination is emptied and keeps its mode; 0600 applies only to a file created
  // here.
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
    // write() may take fewer bytes than asked. With n = 65536 and a first write of 40000, done
    // becomes 40000 and the next call gets the remaining 25536 from that offset.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // Zero bytes written counts as a failure, since retrying could loop without progress.
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  int err = errno;
  // A file system may report a failed write only at close, so the copy succeeds only when close
  // does; an earlier transfer error keeps precedence.
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  close(in);
  errno = err;
  return ok;
}

// The GNU strerror_r returns the address of the text, which need not be the buffer, so its result
// is used and copied before the buffer goes.
string error_text(int err) {
  char text[128];
  return string(strerror_r(err, text, sizeof text));
}
}  // namespace

// Returns 0 when there is nothing to copy or the child made its copies, -1 with message set
// otherwise. A forked child takes the owner's identity, so the daemon's own stays as it is, and
// copies the pairs in order; the parent waits for a report on a pipe and then for the exit status.
// The child stops at the first pair that fails, and copies made before it stay.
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
  // The list alternates source and copy name, so an odd count leaves the last source without a
  // target; nothing is copied then.
  if (names.size() % 2 != 0) {
    message = string::format("Job %s names the cluster input file %s without the name of its copy.", id().c_str(),
                             names[names.size() - 1].c_str());
    return -1;
  }
  std::vector<std::string> from, to;
  for (int i = 0; i + 1 < names.size(); i += 2) {
    // Opening the copy truncates it, so a pair with the same name twice would empty its own
    // source.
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
    // The report is far smaller than PIPE_BUF, so the pipe takes it in one piece. _exit skips the
    // exit handlers and the stdio flush, whose state was inherited from the parent.
    if (!ok && write(report[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(2);
    _exit(ok ? 0 : 1);
  }
  // While the parent held a write end, its read could not see the end of file, and a child that
  // succeeds, which sends no report, would seem to run until the limit.
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    message = string::format("Cannot copy the cluster input files of job %s: %s", id().c_str(),
                             error_text(errno).c_str());
    return -1;
  }
  CopyFailure f{0, -1, 0};
  ssize_t got = -1;
  int status = 0;
  bool timed_out = false;
  {
    // The copies take as long as the owner's files: other threads run
    // meanwhile, and a copy that outlasts its limit is stopped.
    Thread::BlockingSection wait;
    // The deadline is fixed once on the steady clock, so an interrupted poll goes on with the time
    // that is left and a change of the system time has no effect.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCopyLimitSeconds);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd p{report[0], POLLIN, 0};
      // A child that exits without a report closes its write end, which wakes poll with a hangup
      // although only POLLIN is asked for.
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        timed_out = n == 0;
        break;
      }
      // A full record means a failure; 0 bytes is the end of file left by a child that reported
      // nothing.
      while ((got = read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {
      }
      break;
    }
    close(report[0]);
    // The kill must precede waitpid, which would otherwise wait for as long as the copy runs.
    if (timed_out) kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Tested first, because the killed child would otherwise be reported as an abnormal end.
  if (timed_out) {
    message = string::format("The copy of the cluster input files of job %s did not end within %d seconds.",
                             id().c_str(), kCopyLimitSeconds);
    return -1;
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
      case CopyFailure::NOT_REGULAR:
        message = string::format("The cluster input file %s of job %s is not a regular file.", src.c_str(),
                                 id().c_str());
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
  // Catches a child that was ended by a signal or could not write its report. status is the raw
  // wait word: on Linux an exit code of 2 shows as 512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    message = string::format("The copy of the cluster input files of job %s ended abnormally (status %d).",
                             id().c_str(), status);
    return -1;
  }
  return 0;
}
