// CkptUpdateData is the status of a checkpoint as it travels back from the
// programs that carry it out (CkptUpdateCmd, RemoteCkptUpdateCmd): which step,
// what happened (event_code), when, with which result and error text, and,
// for an order that came from another cluster, the RemoteCmdParms that
// routes the update back there.
//
// processData applies an update to a step by its event; the receiving
// daemons override the four process operations. The answer to a job's own
// checkpoint request (CKPT_REQUEST) stays in the object (requestAnswer) and
// does not travel.
//
// Ownership: the update owns its RemoteCmdParms (one reference). Reference
// counted as every Context. Not thread-safe. route/decode answer 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RemoteCmdParms.h"
#include "sdo/Context.h"
#include "util/Ref.h"
#include "util/String.h"

class Step;

constexpr CV_Specification CV_VarCkptUpdateStepId = 60001;
constexpr CV_Specification CV_VarCkptUpdateEvent = 60002;
constexpr CV_Specification CV_VarCkptUpdateStartTime = 60003;
constexpr CV_Specification CV_VarCkptUpdateEndTime = 60004;
constexpr CV_Specification CV_VarCkptUpdateReturnCode = 60005;
constexpr CV_Specification CV_VarCkptUpdatePrimaryErr = 60006;
constexpr CV_Specification CV_VarCkptUpdateSecondaryErr = 60007;
constexpr CV_Specification CV_VarCkptUpdateExtendedErr = 60008;
constexpr CV_Specification CV_VarCkptUpdateErrorMsg = 60009;
constexpr CV_Specification CV_VarCkptUpdateWillTerminate = 60010;
constexpr CV_Specification CV_VarCkptUpdateWallClockUsed = 60011;
constexpr CV_Specification CV_VarCkptUpdateRemoteParms = 60012;

class CkptUpdateData : public Context {
 public:
  enum event_code {
    CKPT_REQUEST = 0,
    CKPT_START = 1,
    CKPT_END = 2,
    CKPT_STATUS = 3,
    CKPT_START_FAIL = 4,
    CKPT_REMOTE = 5
  };

  CkptUpdateData() = default;
  ~CkptUpdateData() override;

  CV_Type sub_type() const override { return CV_CkptUpdateType; }
  const char* type_name() const override { return "CkptUpdateData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // The receiver's handling of each event; the caller holds the step's lock.
  // The defaults change nothing and answer 0 (false for requestCkpt).
  virtual int processCkptStart(Step* step);
  virtual int processCkptEnd(Step* step);
  virtual int processCkptStartFail(Step* step);
  virtual bool requestCkpt(Step* step);

  // Calls the operation of the update's event: requestCkpt for a request
  // (its answer, 1 or 0, goes to requestAnswer), processCkptStart,
  // processCkptEnd for an end or a final status, processCkptStartFail.
  // Answers that operation's result; 0 for an event it does not handle.
  int processData(Step* step);

  // The text of an event ("CKPT_START", ...); "UNKNOWN" for other values.
  static const char* eventName(int event);
  const char* eventName() const { return eventName(Event); }

  void stepId(const string& id) { StepId = id; }
  void event(event_code e) { Event = e; }
  void ckptStartTime(int t) { StartTime = t; }
  void ckptEndTime(int t) { EndTime = t; }
  void ckptReturnCode(int rc) { ReturnCode = rc; }
  // Appends text to the error message.
  void ckptErrmsg(const string& text) { ErrorMsg += text; }

  // Setting takes one reference on r and drops the old one.
  RemoteCmdParms* remoteParms() const { return remote_.get(); }
  void remoteParms(RemoteCmdParms* r);

  string StepId;
  int Event = CKPT_START;
  int StartTime = 0;
  int EndTime = 0;
  int ReturnCode = 0;
  int PrimaryErr = 0;
  int SecondaryErr = 0;
  int ExtendedErr = 0;
  string ErrorMsg;
  int WillTerminate = 0;
  int WallClockUsed = 0;
  int requestAnswer = 0;  // the answer to a CKPT_REQUEST; not routed

 private:
  Ref<RemoteCmdParms> remote_;
};
