#include "GetExecutableOutboundTransaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/NetFile.h"
#include "JobMgr.h"
#include "Starter.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

GetExecutableOutboundTransaction::GetExecutableOutboundTransaction(JobMgr* mgr, Step* s, const string& dir,
                                                                   const string& name, string* message)
    : StarterOutboundTransaction(SendExecutableCmd), job_mgr(mgr), step(s), run_dir(dir), exec_name(name),
      msg(message) {
  receiver = CV_XactSchedd;
}

void GetExecutableOutboundTransaction::do_command() {
  const char* sid = Starter::step_id;
  dprintfx(D_ALWAYS, "%s Sending request for executable to Schedd\n", sid);
  string id = step->id();
  stream->encode();
  if (!stream->route(id) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s GetExecutable failed, could not send job step id to Schedd, errno=%d.\n", sid, errno);
    status = 0;
    return;
  }
  stream->decode();
  int have = 0;
  if (!stream->route(have)) {
    dprintfx(D_ALWAYS, "%s Could not receive ack of step id from the Schedd, errno=%d.\n", sid, errno);
    status = 0;
    return;
  }
  stream->skiprecord();
  if (have == 0) {
    dprintfx(D_ALWAYS, "%s Schedd could not locate executable for step, %s.\n", sid, id.c_str());
    status = 0;
    return;
  }
  // Written as the job's owner: the connection to the daemon was opened as
  // the product account.
  Credential* cred = step->job() ? step->job()->credential() : nullptr;
  uid_t before = geteuid();
  bool as_owner = cred && cred->uid() != before && seteuid(0) == 0 && seteuid(cred->uid()) == 0;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  fd = FileDesc::open(exec_name.c_str(), flags, 0775);
  int err = errno;
  if (as_owner && (seteuid(0) != 0 || seteuid(before) != 0))
    dprintfx(D_ALWAYS, "%s Cannot restore the effective uid %d.\n", sid, static_cast<int>(before));
  if (!fd) {
    if (msg)
      *msg = string::format("%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                            Starter::theStarter ? Starter::theStarter->myName() : "Corva_starter",
                            exec_name.c_str(), flags, err, strerror(err));
    open_failure = 1;
    status = 0;
    return;
  }
  dprintfx(D_FULLDEBUG, "%s Opened executable file, %s\n", sid, exec_name.c_str());
  NetFile file(fd, stream, exec_name);
  int64_t got = file.receive();
  if (got < 0) {
    dprintfx(D_ALWAYS, "%s Error receiving executable file, errno =%d.\n", sid, errno);
    status = 0;
  } else {
    dprintfx(D_FULLDEBUG, "%s Received executable file, received %s bytes.\n", sid,
             string::format("%lld", static_cast<long long>(got)).c_str());
    status = 1;
    stream->skiprecord();
  }
  delete fd;
  fd = nullptr;
}
