// GetCredentialsOutboundTransaction (SendCredentialsCmd 81) refreshes the job
// owner's credential from the job's scheduling daemon: the step id, end of
// record; the answer is the routed Credential (route word 0x25000051),
// decoded into the job's own credential object. A daemon that refuses sends
// nothing and the decode fails. Tried four times in all (the base's rule).
// Ownership: the credential belongs to the job.
#pragma once

#include "StarterOutboundTransaction.h"
#include "util/String.h"

class Credential;
class JobMgr;
class Step;

class GetCredentialsOutboundTransaction : public StarterOutboundTransaction {
 public:
  GetCredentialsOutboundTransaction(JobMgr* mgr, Step* step);
  void do_command() override;
  const char* name() const override { return "GetCredentials"; }

  JobMgr* job_mgr;
  Credential& _credential;
  string _step_id;
};
