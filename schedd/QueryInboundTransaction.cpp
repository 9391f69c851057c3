/*
 * Answers a job query after checking who asks. do_command reads the parameters, requires the uid,
 * the name and the connection's user to agree, and hands the stream to the KmDaemon query that the
 * flags select. Paths that end before such a query send the ending integer themselves, so the
 * client is not left waiting. While jobs are routed, enableRoute filters their steps by
 * stepid_list.
 */
#include "QueryInboundTransaction.h"

#include <pwd.h>

#include "api/common/QueryParms.h"
#include "job/Step.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/UserName.h"

QueryInboundTransaction::~QueryInboundTransaction() {
  if (qu_parms) qu_parms->rel_ref("QueryInboundTransaction");
}

void QueryInboundTransaction::sendEnd() {
  stream->encode();
  KmDaemon::sendEndingInteger(*stream);
}

void QueryInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ Query\n");
  KmDaemon* d = KmDaemon::theKmDaemon;
  qu_parms = new QueryParms(CMD_FROM_USER);
  // This reference is given back in the destructor, so the parameters stay readable for
  // enableRoute during the whole answer.
  qu_parms->get_ref("QueryInboundTransaction");
  stream->decode();
  Element* e = qu_parms;
  if (!stream->route(e) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "QUERY: Cannot receive command parameters.\n");
    sendEnd();
    dprintfx(D_TRANSACTION, "QUERY: Completed request from user %s.\n", qu_parms->Name.c_str());
    // The request's record was not read to its end: the connection ends.
    status = 0;
    return;
  }
  string owner = user_name_of(static_cast<uid_t>(qu_parms->Uid));
  if (owner.empty()) {
    dprintfx(D_ALWAYS, "QUERY: Invalid userid %d specified for cvrq.\n", qu_parms->Uid);
    sendEnd();
    return;
  }
  // Uid and name come from the same request and must match: a uid that belongs to user1 sent with
  // the name user2 is refused here.
  if (qu_parms->Name != owner) {
    dprintfx(D_ALWAYS, "QUERY: Sender %s doesn't match userid %s for id %d.\n", qu_parms->Name.c_str(),
             owner.c_str(), qu_parms->Uid);
    sendEnd();
    return;
  }
  // The name in the parameters is only what the sender wrote: it must be
  // the user the connection proved.
  CmdUser = qu_parms->Name;
  if (!cmdUserMatchesPeer()) {
    dprintfx(D_ALWAYS, "QUERY: Sender %s is not the authenticated user of the connection.\n",
             qu_parms->Name.c_str());
    sendEnd();
    return;
  }
  int flags = qu_parms->Flag;
  const char* name = qu_parms->Name.c_str();
  if (!d) {
    sendEnd();
  } else if (flags & QUERY_ALL) {
    dprintfx(D_TRANSACTION, "QUERY: Starting QUERY_ALL from user %d (%s).\n", qu_parms->Uid, name);
    d->queryAllCmd(*stream, this);
  } else if (flags & (QUERY_JOBID | QUERY_STEPID)) {
    dprintfx(D_TRANSACTION, "QUERY: Starting QUERY_ID from user %d (%s).\n", qu_parms->Uid, name);
    d->queryIdCmd(*stream, this);
  } else if (flags & QUERY_USER) {
    dprintfx(D_TRANSACTION, "QUERY: Starting QUERY from user %d (%s).\n", qu_parms->Uid, name);
    d->queryCmd(*stream, this);
  } else {
    dprintfx(D_ALWAYS, "QUERY: Unknown query command type.\n");
    sendEnd();
  }
  dprintfx(D_TRANSACTION, "QUERY: Completed request from user %s.\n", name);
}

int QueryInboundTransaction::validateFailure() {
  dprintfx(D_FULLDEBUG, "QUERY: Validation check failed, returning ack. ");
  stream->encode();
  int ack = 1;
  // The result is nonzero only if both the ack and the end of its record went out.
  int rc = stream->route(ack) && stream->endofrecord(1);
  if (!rc) dprintfx(D_ALWAYS, "QUERY: Unable to send ack. ");
  return rc;
}

// Returns 1 to let an element travel and 0 to hold it back. Only a pure step-id query filters:
// with stepid_list holding just host.5.0, step host.5.1 gets 0, while host.5.0 and elements that
// are not steps get 1. The list must be filled before steps are routed, since an empty one holds
// back every step.
int QueryInboundTransaction::enableRoute(Element* e) {
  int flags = qu_parms ? qu_parms->Flag : 0;
  if (flags & (QUERY_ALL | QUERY_JOBID | QUERY_USER)) return 1;
  if (!(flags & QUERY_STEPID)) {
    dprintfx(D_ALWAYS, "QUERY_ENABLE_ROUTE: Unknown query command type.\n");
    return 1;
  }
  if (!e || e->sub_type() != CV_StepType) return 1;
  const string& id = static_cast<Step*>(e)->id();
  for (int i = 0; i < stepid_list.size(); ++i)
    if (stepid_list[i] == id) return 1;
  return 0;
}
