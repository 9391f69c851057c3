// The master's part of the active scheduling daemon list that is not the
// list's own: the notice to the central manager that neither a scheduling
// nor an execution daemon runs on this machine.
#include "Master.h"
#include "SendCMDaemonsRunsHereOutboundTransaction.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "util/Debug.h"
#include "util/Ref.h"

void Master::sendDaemonsRunsHere() {
  const char* fn = __PRETTY_FUNCTION__;
  int startd_runs = 1;
  int schedd_runs = 1;
  if (CvConfig* m = CvConfig::get_stanza(local_host_name(), CV_MachineType)) {
    startd_runs = m->get_int(CV_VarStartdRunsHere);
    schedd_runs = m->get_int(CV_VarScheddRunsHere);
    m->rel_ref(fn);
  }
  if (startd_runs || schedd_runs) return;
  dprintfx(D_FULLDEBUG, "Startd and Schedd are both configured to FALSE, updating Central Manager. \n");
  Ref<SendCMDaemonsRunsHereOutboundTransaction> notice(
      new SendCMDaemonsRunsHereOutboundTransaction(startd_runs, schedd_runs), fn);
  queueNegotiator(notice.get());
}
