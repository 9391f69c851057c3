#include "GetCredentialsOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "Starter.h"
#include "util/Debug.h"

GetCredentialsOutboundTransaction::GetCredentialsOutboundTransaction(JobMgr* mgr, Step* step)
    : StarterOutboundTransaction(SendCredentialsCmd), job_mgr(mgr), _credential(*step->job()->credential()),
      _step_id(step->id()) {
  receiver = CV_XactSchedd;
}

void GetCredentialsOutboundTransaction::do_command() {
  dprintfx(D_ALWAYS, "%s Sending request for credentials to Schedd\n", _step_id.c_str());
  stream->encode();
  if (!stream->route(_step_id) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s GetCredentials failed, could not send step id to Schedd, errno=%d.\n", Starter::step_id,
             errno);
    status = 0;
    return;
  }
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactSchedd, CV_XactStarter, SendCredentialsCmd));
  Element* e = &_credential;
  if (stream->route(e) && e == &_credential && stream->skiprecord()) {
    dprintfx(D_FULLDEBUG, "%s Received credentials.\n", Starter::step_id);
    status = 1;
  } else {
    dprintfx(D_ALWAYS, "%s Error receiving credentials, errno =%d.\n", Starter::step_id, errno);
    status = 0;
  }
}
