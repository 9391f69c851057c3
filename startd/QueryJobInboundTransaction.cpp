#include "QueryJobInboundTransaction.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "net/CvRouteDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

namespace {
constexpr const char* kLabel = "QueryJobInboundTransaction";

// Encodes job into records as out would route it now (with its settings,
// which the encoding may change and which go back to out), so that it can
// be written to out with route_encoded once the step's lock is let go.
// False when it cannot be encoded.
bool encode_job(CvStream& out, Element* job, std::string& records) {
  auto* fd = new BufferFileDesc;
  CvStream buf(fd);
  buf.encode();
  buf.routeFlag(out.routeFlag());
  buf.setCommonVersion(out.getCommonVersion());
  buf.refreshRoute(out.refreshRoute());
  buf.routeListLocate(out.routeListLocate());
  buf.routeListOwner(out.routeListOwner());
  if (!buf.route(job) || !buf.endofrecord(1)) return false;
  out.refreshRoute(buf.refreshRoute());
  out.routeListLocate(buf.routeListLocate());
  out.routeListOwner(buf.routeListOwner());
  records = fd->bytes();
  return true;
}
}  // namespace

QueryJobInboundTransaction::~QueryJobInboundTransaction() {
  if (qu_parms) qu_parms->rel_ref(kLabel);
}

int QueryJobInboundTransaction::sendEnd(const char* failure_text) {
  stream->encode();
  Element* end = Element::allocate_int(9);
  int rc = stream->route(end) && stream->endofrecord(1);
  end->deallocate();
  if (!rc) dprintfx(D_ALWAYS, failure_text, errno);
  return rc;
}

void QueryJobInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ queryJobs\n");
  qu_parms = new QueryParms(CMD_FROM_USER);
  qu_parms->get_ref(kLabel);
  dprintfx(D_ALWAYS, "Startd received QUERY JOB command.\n");
  stream->decode();
  Element* e = qu_parms;
  if (!Element::route_decode(*stream, e) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "QUERY: Cannot receive command parameters.\n");
    sendEnd(" Cannot send ending integer indicator, errno=%d.\n");
    // The request's record was not read to its end: the connection ends.
    status = 0;
    return;
  }
  Startd* d = Startd::theStartd;
  std::vector<StartdStep*> found;
  const int flags = qu_parms->Flag;
  if (d && flags == QUERY_STEPID) {
    for (int i = 0; i < qu_parms->StepList.size(); ++i) {
      const string& id = qu_parms->StepList[i];
      dprintfx(D_ALWAYS, "QUERY: Starting QUERY_STEPID.\n");
      dprintfx(D_ALWAYS, "QUERY: Looking for stepid %s.\n", id.c_str());
      if (StartdStep* s = d->Starters.getEntry(id)) {
        dprintfx(D_ALWAYS, "QUERY: Found job %s.\n", s->job() ? s->job()->id().c_str() : "");
        found.push_back(s);
      }
    }
  } else if (d && flags == QUERY_PROCID) {
    for (int i = 0; i < qu_parms->ProcList.size(); ++i) {
      int pid = static_cast<int>(strtol(qu_parms->ProcList[i].c_str(), nullptr, 10));
      dprintfx(D_ALWAYS, "QUERY: Starting QUERY_PROCID.\n");
      dprintfx(D_ALWAYS, "QUERY: Looking for pid %d.\n", pid);
      d->getStepFromPID(pid);
    }
  }
  stream->encode();
  int sent = 1;
  for (StartdStep* s : found) {
    if (sent && s->job()) {
      stream->routeFlag(make_route_flag(CV_XactStartd, CV_XactCommand, QueryJobsCmd));
      // The job is read under its step's lock (a status change rewrites
      // it) and written after it is let go: a peer that does not read, and
      // nothing vouches for it, must not hold the step up for the send
      // timeout.
      std::string records;
      StepLockGuard stepHold(*s, fn);
      bool encoded = encode_job(*stream, s->job(), records);
      stepHold.release();
      sent = encoded && stream->route_encoded(records);
    }
    s->unref(fn);
  }
  if (!sent) {
    dprintfx(D_ALWAYS, "QUERY: Cannot send the jobs, errno=%d.\n", errno);
    status = 0;
    return;
  }
  sendEnd("Cannot send ending integer indicator, errno=%d.\n");
}
