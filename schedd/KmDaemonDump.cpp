// The debug dumps that reconfiguration writes: every step and every
// reservation the daemon holds, each to a file of a fixed name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "reservation/Reservation.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"

FILE* KmDaemon::openDumpFile(const char* path) {
  // The names are fixed and /tmp is shared: whatever stands there, a link
  // or a file planted by someone else included, is removed and the file
  // made anew, so nothing is followed and nobody else's file is truncated.
  // A name planted again between the two calls fails the exclusive open.
  if (unlink(path) != 0 && errno != ENOENT) return nullptr;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

namespace {
// Closes a dump: 0, or the error number of a write or of the close.
int close_dump(FILE* f) {
  int err = ferror(f) ? (errno ? errno : EIO) : 0;
  if (fclose(f) != 0 && !err) err = errno;
  return err;
}
}  // namespace

void KmDaemon::print_Step(const char* fileName) {
  const char* fn = "void KmDaemon::print_Step(char*)";
  if (!dprintf_flag_is_set(D_DUMP)) return;
  // Collected with a reference each under the shared tree lock, then
  // printed each under its own step lock: no step lock is taken under the
  // tree lock, and a step that ends meanwhile stays valid until printed.
  std::vector<ScheddStep*> steps;
  ScheddTreeGuard treeLock(*this, TracedLock::READ, fn);
  steps.reserve(static_cast<size_t>(globalScheddStepTree.count > 0 ? globalScheddStepTree.count : 0));
  BT_Path::Levels v(0, 5);
  for (ScheddStep* ss = globalScheddStepTreePath.locate_first(v); ss;
       ss = globalScheddStepTreePath.locate_next(v)) {
    ss->get_stepRef(fn);
    steps.push_back(ss);
  }
  treeLock.release();
  if (steps.empty()) return;

  FILE* f = openDumpFile(fileName);
  if (!f) dprintfx(D_ALWAYS, "%s: cannot write %s: %s\n", fn, fileName, strerror(errno));
  string text;
  for (ScheddStep* ss : steps) {
    if (f) {
      StepLockGuard stepLock(ss, TracedLock::READ, fn);
      if (ss->step) {
        ss->step->printMe(text);
        fputs(text.c_str(), f);
      }
    }
    ss->rel_stepRef(fn);
  }
  if (!f) return;
  if (int err = close_dump(f)) {
    dprintfx(D_ALWAYS, "%s: cannot write %s: %s\n", fn, fileName, strerror(err));
    return;
  }
  dprintfx(D_DUMP, "%s: %zu steps written to %s.\n", fn, steps.size(), fileName);
}

void KmDaemon::dumpReservations(const char* path) {
  const char* fn = "void KmDaemon::dumpReservations(const char*)";
  if (!dprintf_flag_is_set(D_DUMP)) return;
  ReservationTreeGuard resTreeLock(*this, TracedLock::READ, fn);
  if (globalScheddReservationTree.count <= 0) return;
  FILE* f = openDumpFile(path);
  if (!f) {
    dprintfx(D_ALWAYS, "%s: cannot write %s: %s\n", fn, path, strerror(errno));
    return;
  }
  int n = 0;
  BT_Path::Levels v(0, 5);
  for (Reservation* r = globalScheddReservationTreePath.locate_first(v); r;
       r = globalScheddReservationTreePath.locate_next(v), ++n) {
    string text;
    fprintf(f, "%s\n\n", r->to_string(text).c_str());
  }
  resTreeLock.release();
  if (int err = close_dump(f)) {
    dprintfx(D_ALWAYS, "%s: cannot write %s: %s\n", fn, path, strerror(err));
    return;
  }
  dprintfx(D_DUMP, "%s: %d reservations written to %s.\n", fn, n, path);
}
