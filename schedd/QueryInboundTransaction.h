// QueryInboundTransaction (QueryJobsCmd 31): a job query from a command or
// the programming interface. It answers with the selected jobs, each in its
// own record, and always ends with the ending integer. The requesting user
// named in the parameters must be the authenticated sender (or an
// administrator). While a step-id query is answered, enableRoute lets only
// the queried steps of a job travel.
//
// Ownership: owns its QueryParms.
#pragma once

#include "fwork/CvUserCommand.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class QueryParms;

class QueryInboundTransaction : public CvUserCommand {
 public:
  ~QueryInboundTransaction() override;
  void do_command() override;
  int validateFailure() override;
  int enableRoute(Element* e) override;

  Vector<string> stepid_list{0, 5};
  QueryParms* qu_parms = nullptr;

 private:
  void sendEnd();
};
