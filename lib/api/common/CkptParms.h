// CkptParms are the parameters of a checkpoint order (CkptOrderCmd): the
// step, the reply port of a waiting requester (-1: nobody waits), whether an
// administrator gave the order, the checkpoint time limit, the kind of
// checkpoint and whether the requester waits for its outcome.
//
// requestingMachine names the machine whose daemon sent the order; it does
// not travel: CkptOrderInboundTransaction::receiveData fills it from the
// connection's peer, so a sender cannot name another machine.
// ckptOrderFailure is called when an order carrying the parameters cannot be
// delivered; the daemons' subclasses override it.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"
#include "job/CvLimit.h"

constexpr CV_Specification CV_VarCkptParmsStepId = 59001;
constexpr CV_Specification CV_VarCkptParmsPort = 59002;
constexpr CV_Specification CV_VarCkptParmsAdminCmd = 59003;
constexpr CV_Specification CV_VarCkptParmsCkptTimeLimit = 59004;
constexpr CV_Specification CV_VarCkptParmsCkptType = 59005;
constexpr CV_Specification CV_VarCkptParmsWaitOption = 59006;

class CkptParms : public CmdParms {
 public:
  enum ckpt_type {
    CKPT_NONE = 0,
    CKPT_AND_CONTINUE = 1,
    CKPT_AND_TERMINATE = 2,
    CKPT_AND_HOLD = 3,
    CKPT_AND_VACATE = 4,
    CKPT_AND_FLUSH = 5,
    CKPT_ABORT = 6
  };
  enum wait_option { NO_WAIT = 0, WAIT = 1 };

  explicit CkptParms(CmdType origin);

  CV_Type sub_type() const override { return CV_CkptParmsType; }
  const char* type_name() const override { return "CkptParms"; }
  int encode(CvStream& s) override;
  // The time limit decodes into the member itself.
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  virtual void ckptOrderFailure() {}

  // The text of a checkpoint type ("CKPT_AND_CONTINUE", ...); "UNKNOWN" for
  // other values.
  static const char* typeName(int type);
  const char* typeName() const { return typeName(CkptType); }

  string StepId;
  string requestingMachine;
  int Port = -1;
  int AdminCmd = 0;  // 1: an administrator's order
  CvLimit CkptTimeLimit{CvLimit::LIMIT_CKPT_TIME};
  int CkptType = CKPT_AND_CONTINUE;
  int WaitOption = WAIT;
};
