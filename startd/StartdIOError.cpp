// An execute-directory write error: the administrators' mail and the drain.
#include <cstdint>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/LocalHost.h"
#include "Startd.h"
#include "StartdAdminMail.h"
#include "StartdMachine.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// arg: nonzero when the write error is mailed too. The drain comes first,
// so that no step is admitted into the failing directory while the mail
// program runs.
void drain_entry(void* arg) {
  Startd::drainStartd();
  Startd* d = Startd::theStartd;
  if (arg && d) d->mailIOError();
}
}  // namespace

void Startd::startDrainThread(bool mail_io_error) {
  ThreadAttrs attrs;
  void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(mail_io_error ? 1 : 0));
  int rc = Thread::start(attrs, drain_entry, arg, 0, "Startd::drainStartd");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "Can't start new thread to drain startd. rc = %d\n", rc);
    die(1);
  }
}

void Startd::mailIOError() {
  string log;
  form_logfilename(log);
  CvCluster* c = CvConfig::this_cluster;
  int lines = c ? c->get_int(CV_VarObituaryLogLength) : 0;
  string machine = local_machine_ ? string(local_machine_->name()) : local_host_name();
  StartdAdminMail::ioErrorMail(machine, program_name, log, lines);
}

void Startd::handleIOerror() {
  // The mail may wait for the mail program: it goes out on the drain
  // thread, not on the caller's, which may hold the step's locks.
  startDrainThread(ioErrorReported.exchange(1) == 0);
}
