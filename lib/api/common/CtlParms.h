// CtlParms are the parameters of a control command (the control command to
// a master, class drains and resumes, accounting events): the control type
// (CtlType) and a list of strings (class names, or the event of an
// accounting command), after the CmdParms part.
//
// The type travels as a plain int and any value is kept: a receiver that
// does not know a code says so itself (the master logs it as unknown and
// does nothing). CtlType has a fixed underlying type, so every int is one of
// its values.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"

enum CtlType : int {
  BOOT = 0,
  SHUTDOWN = 1,
  RECYCLE = 2,
  REREAD_CONFIG = 3,
  DRAIN = 4,
  DRAINSTARTD = 5,
  DRAINSCHEDD = 6,
  DRAINCLASS = 7,
  FLUSH = 8,
  PURGE = 9,
  SUSPEND = 10,
  RESUME = 11,
  RESUMESTARTD = 12,
  RESUMESCHEDD = 13,
  RESUMECLASS = 14,
  CAPTURE = 15,
  VERSION = 16,
  PURGESCHEDD = 17,
  BOOTDRAINED = 18,
  DUMPLOGS = 19,
  CKCONFIG = 20,
  RMSHM = 21,
  DUMPLOCKS = 22
};

constexpr int CV_CtlParmsType = 184;

constexpr CV_Specification CV_VarCtlParmsType = 170001;
constexpr CV_Specification CV_CtlParmsCommandlist = 170002;

class CtlParms : public CmdParms {
 public:
  explicit CtlParms(CmdType origin) : CmdParms(origin) {}

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_CtlParmsType); }
  const char* type_name() const override { return "CtlParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // Reads the control keyword argv[first] and the words after it (up to
  // argc) into the type and, for capture, the event name in Commandlist:
  //   start [drained]              BOOT, BOOTDRAINED
  //   stop, recycle, reconfig      SHUTDOWN, RECYCLE, REREAD_CONFIG
  //   version, ckconfig, rmshm     VERSION, CKCONFIG, RMSHM
  //   dumplogs [buffer | locks]    DUMPLOGS, DUMPLOGS, DUMPLOCKS
  //   drain [jobmgr | startd]      DRAIN, DRAINSCHEDD, DRAINSTARTD
  //   resume [jobmgr | startd]     RESUME, RESUMESCHEDD, RESUMESTARTD
  //   capture <eventname>          CAPTURE
  // Keywords and their words are matched without regard to case. Answers 0;
  // -1 for an unknown keyword, a missing one, or a word the keyword does
  // not take; -2 for capture without its event name; -3 for a word after
  // dumplogs that is neither buffer nor locks. The record is left alone
  // unless the answer is 0.
  int setResmgrCtlParms(int argc, char** argv, int first);

  CtlType getType() const { return type_; }
  void setType(CtlType t) { type_ = t; }

  Vector<string> Commandlist{0, 5};

 private:
  CtlType type_ = BOOT;
};
