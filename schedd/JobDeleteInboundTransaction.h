// JobDeleteInboundTransaction (DeleteJobCmd 204) deletes a whole job that
// has no running-like step, through the resource manager's programming
// interface: the job id (string) and the requesting user name (string) in
// one record. The answer is one int (JobControl::DeleteAnswer): 0 deleted,
// 1 not known here, 2 not the owner's (nothing deleted), 3 a step is
// running-like (nothing deleted); a request cut short is logged and not
// answered.
//
// Who may ask is the connection's authenticated identity: an administrator
// (CORVA_ADMIN), who may delete any job, or the resource manager's daemon
// (a cluster daemon on the resource manager's machine), which relays the
// user named in the request; that user must own the job. commandFilter
// refuses every other peer.
#pragma once

#include "fwork/InboundTransAction.h"

class JobDeleteInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;

 private:
  // Whether the peer is the resource manager's daemon.
  bool fromResourceManager() const;
};
