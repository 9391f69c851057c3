// CmdParms is the base of the parameter objects that commands and orders
// carry between programs: which command they travel with, who issued it
// (uid and name), when, the verification data enCryptData fills before an
// order is sent, where the parameters come from (CmdType) and, for a
// command forwarded to another cluster, the RemoteCmdParms that routes its
// answers back. Subclasses add their own fields after these.
//
// Ownership: the parameters own their RemoteCmdParms (one reference, dropped
// by the destructor or when another is set). Reference counted as every
// Context. Not thread-safe: the holder serialises its use. route/decode
// answer 0 for truncated or corrupt input; fields of unknown identifiers are
// skipped so that older and newer peers can talk.
#pragma once

#include <ctime>

#include "api/common/RemoteCmdParms.h"
#include "sdo/Context.h"
#include "util/Ref.h"
#include "util/SimpleVector.h"
#include "util/String.h"

// Who issued a command.
enum CmdType { CMD_FROM_USER = 0, CMD_FROM_CM = 1, CMD_FROM_SCHEDD = 2, CMD_FROM_STARTD = 3 };

constexpr CV_Specification CV_VarCmdParmsRemoteCmdParms = 74001;
constexpr CV_Specification CV_VarCmdParmsCmd = 74101;
constexpr CV_Specification CV_VarCmdParmsUid = 74102;
constexpr CV_Specification CV_VarCmdParmsFlags = 74103;
constexpr CV_Specification CV_VarCmdParmsTimestamp = 74104;
constexpr CV_Specification CV_VarCmdParmsEncryptionData = 74105;
constexpr CV_Specification CV_VarCmdParmsName = 74106;
constexpr CV_Specification CV_VarCmdParmsVersion = 74107;
constexpr CV_Specification CV_VarCmdParmsCmdType = 74108;

class CmdParms : public Context {
 public:
  explicit CmdParms(CmdType origin);
  ~CmdParms() override;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  CmdType cmdType() const { return origin_; }
  void cmdType(CmdType t) { origin_ = t; }

  // The routing record of a forwarded command; null when the command stays
  // in its cluster. Setting takes one reference on r and drops the old one.
  RemoteCmdParms* remoteCmdParms() const { return remote_.get(); }
  void remoteCmdParms(RemoteCmdParms* r);

  int Cmd = 0;  // the AllCommands number the parameters travel with
  int Uid = 0;  // the issuing user's uid
  int Flags = 0;
  time_t Timestamp = 0;
  Vector<unsigned int> EncryptionData{0, 5};
  string Name;  // the issuing user's name
  int Version = 0;

 private:
  CmdType origin_;
  Ref<RemoteCmdParms> remote_;
};

// Fills data with the verification data of p (a digest of its command, uid,
// time stamp and user name), replacing what data held. The digest lets a
// receiver notice parameters altered after they were sealed; who sent them
// is the connection's authenticated identity, never this data. Answers 0.
int enCryptData(CmdParms* p, Vector<unsigned int>& data);
