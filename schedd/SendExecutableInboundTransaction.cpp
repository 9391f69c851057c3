#include "SendExecutableInboundTransaction.h"

#include <sys/stat.h>

#include <cerrno>

#include "job/ExecutableLockGuard.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/TaskVars.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepPeerCheck.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

namespace {
constexpr char kFn[] = "virtual void SendExecutableInboundTransaction::do_command()";
}  // namespace

string SendExecutableInboundTransaction::executablePath(const string& spool, Step* step) {
  Job* job = step ? step->job() : nullptr;
  TaskVars* vars = step ? step->getTaskVars() : nullptr;
  if (!job || !vars) return string();
  return string::format("%s/job%06d.ickpt.%d", spool.c_str(), job->queueKey(), vars->executableIndex());
}

void SendExecutableInboundTransaction::do_command() {
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Cannot receive step id.\n");
    status = 0;
    return;
  }
  ScheddStep* ss =
      StepPeerCheck::findAdmitted(sid, kFn, machine, peerIdentity(), "SEND_EXECUTABLE", "request");
  if (!ss || !ss->step) {
    dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Invalid step %s.\n", sid.c_str());
    if (ss) ss->rel_stepRef(kFn);
    // No answer: the connection ends, and with it the starter's wait.
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@  SEND_EXECUTABLE to starter stepid %s\n", sid.c_str());
  KmStep* step = ss->step;
  string path = executablePath(KmDaemon::theKmDaemon->spoolDirectory(), step);
  ExecutableLockGuard executableHold(*step, TracedLock::READ, kFn);

  int code = 0;
  FileDesc* fd = nullptr;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s cannot find executable.\n", sid.c_str());
  } else {
    fd = FileDesc::open(path.c_str(), 0);
    if (fd) code = 1;
  }

  stream->skiprecord();
  stream->encode();
  if (stream->route(code)) {
    dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s sent status code to Starter ok.\n", sid.c_str());
    if (!stream->endofrecord(1)) status = 0;
  } else {
    dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s cannot send status code to Starter.\n", sid.c_str());
    status = 0;
  }

  if (code == 0) {
    dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s cannot find exec %s nor ckpt file %s.\n", sid.c_str(),
             path.c_str(), "");
  } else {
    auto* file = new NetFile(fd, stream, path);
    errno = 0;
    int64_t sent = file->send();
    if (sent < 0) {
      dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s error sending file %s. errno = %d\n", sid.c_str(),
               path.c_str(), errno);
      status = 0;
    } else {
      dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s sent exectuable file (%llu bytes).\n", sid.c_str(),
               static_cast<unsigned long long>(file->bytes()));
    }
    delete file;
    delete fd;
  }
  executableHold.release();
  ss->rel_stepRef(kFn);
}
