// An execute-directory write error: the administrators' mail and the drain.
#include "Startd.h"
#include "StartdAdminMail.h"
#include "StartdMachine.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/LocalHost.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
void drain_entry() {
  Startd::drainStartd();
}
}  // namespace

void Startd::startDrainThread() {
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, drain_entry, 0, "Startd::drainStartd");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "Can't start new thread to drain startd. rc = %d\n", rc);
    die(1);
  }
}

void Startd::handleIOerror() {
  if (ioErrorReported.exchange(1) == 0) {
    string log;
    form_logfilename(log);
    CvCluster* c = CvConfig::this_cluster;
    int lines = c ? c->get_int(CV_VarObituaryLogLength) : 0;
    string machine = local_machine_ ? string(local_machine_->name()) : local_host_name();
    StartdAdminMail::ioErrorMail(machine, program_name, log, lines);
  }
  startDrainThread();
}
