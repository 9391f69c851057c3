// HalcyonCkptParms are the checkpoint order for a step run under the
// checkpoint/restart product, sent by an execution daemon to the master of
// the step's launcher host: the CkptParms part, then the product's job id,
// the step's checkpoint directory, the job owner's credential, whether the
// step exceeded its soft checkpoint time limit, the step's own checkpoint
// time limit and the host of the job's scheduling daemon. They travel under
// the checkpoint parameters' type code.
//
// Ownership: one reference is held on the credential; credential(c) takes
// the new reference before it releases the old one. Reference counted as
// every Context. Not thread-safe. route/decode answer 0 for truncated or
// corrupt input (a credential field holding another kind of object
// included).
#pragma once

#include "api/common/CkptParms.h"
#include "job/Credential.h"
#include "util/Ref.h"

constexpr CV_Specification CV_VarHalcyonCkptParmsHalcyonJobID = 114001;
constexpr CV_Specification CV_VarHalcyonCkptParmsCkptDir = 114002;
constexpr CV_Specification CV_VarHalcyonCkptParmsCredential = 114003;
constexpr CV_Specification CV_VarHalcyonCkptParmsSoftLimitExceeded = 114004;
constexpr CV_Specification CV_VarHalcyonCkptParmsCkptTimeLimit = 114005;
constexpr CV_Specification CV_VarHalcyonCkptParmsScheddHostName = 114006;

class HalcyonCkptParms : public CkptParms {
 public:
  explicit HalcyonCkptParms(CmdType origin) : CkptParms(origin) {}
  ~HalcyonCkptParms() override;

  const char* type_name() const override { return "HalcyonCkptParms"; }
  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // The job owner's credential.
  Credential* credential() const { return credential_.get(); }
  void credential(Credential* c);

  string HalcyonJobID;
  string CkptDir;  // absolute
  string ScheddHostName;
  bool SoftLimitExceeded = false;
  CvLimit StepCkptTimeLimit{CvLimit::LIMIT_CKPT_TIME};

 private:
  Ref<Credential> credential_;
};
