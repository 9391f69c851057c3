/*
 * Cleans up checkpoint files by running an external program on a snapshot of the list. The action
 * reserves a unique file name, renames the live list onto it and passes that path to the program,
 * with one pipe for its empty input and one for its merged output. Once the program has exited,
 * copyList appends what remains to the live list, which may have gained new names in the meantime.
 */
#include "CkptCleanupTimer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "CkptFileList.h"
#include "CorvaProcess.h"
#include "KmDaemon.h"
#include "ScheddLockGuards.h"
#include "config/CvCluster.h"
#include "thread/Event.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

namespace {
constexpr char kAction[] = "CkptCleanupTimer::IntervalAction";
// The pieces the program's output is logged in.
constexpr size_t kPiece = 132;

// Deleting a null pointer does nothing, so an array that is only partly filled, or had an end
// taken out, may be passed.
void close_all(FileDesc* (&ends)[2][2]) {
  for (auto& pair : ends)
    for (FileDesc*& end : pair) {
      delete end;
      end = nullptr;
    }
}
}  // namespace

CkptCleanupTimer::~CkptCleanupTimer() {
  // The interval goes to 0 before the wait, so that no new run is due once the current one ends; a
  // running action still calls copyList on this object.
  update_interval(0);
  wait_till_inactive();
}

void CkptCleanupTimer::copyList(const string& active_list, const string& tmp_list) {
  KmDaemon* d = KmDaemon::theKmDaemon;
  CkptCleanupGuard hold(*d, kAction);
  int in = open(tmp_list.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    dprintfx(D_ALWAYS, "CkptFileCleanup: Cannot open file %s in mode %o. errno=%d [%s]\n", tmp_list.c_str(),
             0, errno, strerror(errno));
    return;
  }
  // Opened second because it may create the list: when the copy cannot be opened, the list stays
  // untouched.
  int out = openCkptFileList(active_list);
  if (out < 0) {
    dprintfx(D_ALWAYS, "CkptFileCleanup: Cannot open file %s in mode %o. errno=%d [%s]\n",
             active_list.c_str(), O_WRONLY | O_CREAT | O_APPEND, errno, strerror(errno));
    close(in);
    return;
  }
  char block[256];
  // Copies raw blocks, not lines: 600 bytes go over as 256, 256 and 88, then a read of 0 ends the
  // loop. A name split between blocks stays whole, as the lock is held and the list is open for
  // appending.
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      dprintfx(D_ALWAYS, "Error reading data from file %s. errno=%d [%s]\n", active_list.c_str(), errno,
               strerror(errno));
      break;
    }
    if (n == 0) break;
    if (write(out, block, n) != n) {
      dprintfx(D_ALWAYS, "Error writing data to file %s. errno=%d [%s]\n", active_list.c_str(), errno,
               strerror(errno));
      break;
    }
  }
  close(in);
  close(out);
}

void CkptCleanupTimer::IntervalAction() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  CvCluster* c = CvConfig::this_cluster;
  if (!d || !c || d->shutting_down || d->spoolDirectory().empty()) return;
  string program = c->get_string(CV_VarCkptCleanupProgram);
  if (program.empty() || !strchr(program.c_str(), '/')) return;
  int interval = c->get_int(CV_VarCkptCleanupInterval);

  string active = d->spoolDirectory() + "/ckpt_file_list";
  string copy = active + "_XXXXXX";
  // mkstemp fills in the X's in place, so it needs a writable buffer that includes the closing
  // null byte.
  std::vector<char> name(copy.c_str(), copy.c_str() + copy.length() + 1);
  int fd = mkstemp(name.data());
  if (fd < 0) {
    dprintfx(D_ALWAYS, "CkptFileCleanup: cannot make a file like %s, errno = %d [%s].\n", copy.c_str(), errno,
             strerror(errno));
    return;
  }
  close(fd);
  copy = name.data();

  CorvaProcess process;
  bool moved;
  {
    CkptCleanupGuard hold(*d, kAction);
    // Replaces the empty file made by mkstemp in one step. When there is no list yet, the rename
    // fails and the run ends with that empty file removed.
    moved = rename(active.c_str(), copy.c_str()) == 0;
    if (!moved) {
      dprintfx(D_ALWAYS, "CkptFileCleanup: cannot rename %s to %s, errno = %d [%s].\n", active.c_str(),
               copy.c_str(), errno, strerror(errno));
      unlink(copy.c_str());
    }
  }
  if (!moved) return;
  // The program rewrites the copy with what it could not clean yet.
  if (process.uid >= 0 && chown(copy.c_str(), process.uid, process.gid) != 0)
    dprintfx(D_ALWAYS, "CkptFileCleanup: cannot give %s to %s, errno = %d [%s].\n", copy.c_str(),
             process.account().c_str(), errno, strerror(errno));

  string interval_text = string::format("%d", interval);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(copy.c_str()),
                  const_cast<char*>(interval_text.c_str()), nullptr};
  // [0] the program's standard input (at end of file at once), [1] its
  // output and error; [i][0] is the read end.
  FileDesc* ends[2][2] = {};
  Event exited;
  int pid = -1;
  if (FileDesc::pipe(ends[0]) == 0 && FileDesc::pipe(ends[1]) == 0) {
    FileDesc* child[3] = {ends[0][0], ends[1][1], ends[1][1]};
    pid = process.spawnv(&exited, 3, child, program.c_str(), argv);
  }
  // Saved at once, since closing the pipe ends may change errno before it is logged.
  int err = errno;
  // Only the read end of the output is kept. A write end of [1] left open here would keep the loop
  // below from seeing end of file, and one of [0] would keep the program's input open.
  FileDesc* output = ends[1][0];
  ends[1][0] = nullptr;
  close_all(ends);
  if (pid <= 0) {
    dprintfx(D_ALWAYS, "CkptFileCleanup: Error starting checkpoint cleanup program %s, errno=%d [%s]\n",
             program.c_str(), err, strerror(err));
    delete output;
    copyList(active, copy);
    return;
  }
  dprintfx(D_SPOOL, "CkptFileCleanup: Invoked checkpoint cleanup program %s.\n", program.c_str());
  char piece[kPiece + 1];
  bool first = true;
  for (;;) {
    ssize_t n = output->read(piece, kPiece);
    if (n <= 0) break;
    piece[n] = '\0';
    if (first) dprintfx(D_SPOOL, "Output from checkpoint cleanup program:\n");
    first = false;
    dprintfx(D_SPOOL | D_ERROR, "\t%s", piece);
  }
  delete output;
  // Waited for after the output has been drained: a program blocked on a full pipe could not exit.
  int status = exited.wait();
  // Splits the wait status: 0x0300 gives termsig 0 and retcode 3, while 139 gives termsig 11,
  // coredump 128 and retcode 0.
  dprintfx(
      D_SPOOL,
      "CkptFileCleanup: Checkpoint cleanup program %s completed, termsig = %d, coredump = %d, retcode = %d\n",
      program.c_str(), status & 0x7f, status & 0x80, (status >> 8) & 0xff);
  copyList(active, copy);
  unlink(copy.c_str());
}
