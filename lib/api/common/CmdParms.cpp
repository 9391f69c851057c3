/*
 * Moves a command's parameters to and from a CvStream and computes the digest that travels with
 * them. encode writes the members under their identifiers, do_insert puts a received element back
 * into its member, and fetch answers a member as an element, so a new field needs a place in all
 * three and a row in the name table. enCryptData reads the command, uid, time stamp and name,
 * which must have their final values before it runs.
 */
#include "api/common/CmdParms.h"

#include <cstdint>

#include "api/common/CommandRoute.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCmdParmsRemoteCmdParms, "CV_VarCmdParmsRemoteCmdParms"},
    {CV_VarCmdParmsCmd, "CV_VarCmdParmsCmd"},
    {CV_VarCmdParmsUid, "CV_VarCmdParmsUid"},
    {CV_VarCmdParmsFlags, "CV_VarCmdParmsFlags"},
    {CV_VarCmdParmsTimestamp, "CV_VarCmdParmsTimestamp"},
    {CV_VarCmdParmsEncryptionData, "CV_VarCmdParmsEncryptionData"},
    {CV_VarCmdParmsName, "CV_VarCmdParmsName"},
    {CV_VarCmdParmsVersion, "CV_VarCmdParmsVersion"},
    {CV_VarCmdParmsCmdType, "CV_VarCmdParmsCmdType"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

// One FNV-1a step: the byte is xored in before the multiplication, and the product wraps modulo
// 2^64.
void mix(uint64_t& h, unsigned char b) {
  h ^= b;
  h *= 1099511628211ULL;
}

// Most significant byte first, so that every host computes the same words.
void mix_word(uint64_t& h, uint64_t v, int bytes) {
  // With v 0x01020304 and bytes 4 the shifts are 24, 16, 8 and 0, so 01, 02, 03 and 04 are mixed
  // in that order.
  for (int i = bytes - 1; i >= 0; --i) mix(h, static_cast<unsigned char>(v >> (8 * i)));
}
}  // namespace

CmdParms::CmdParms(CmdType origin) : origin_(origin) {}

CmdParms::~CmdParms() {
  // The null is the label the reference was taken under in remoteCmdParms, not a new object to
  // hold.
  remote_.reset(nullptr);
}

void CmdParms::remoteCmdParms(RemoteCmdParms* r) {
  remote_ = Ref<RemoteCmdParms>(r, nullptr);
}

int CmdParms::encode(CvStream& s) {
  // The chain stops at the first failed write and answers 0; a null remote_ still counts as
  // success.
  return put_int(s, CV_VarCmdParmsCmd, Cmd) && put_int(s, CV_VarCmdParmsUid, Uid) &&
         put_int(s, CV_VarCmdParmsFlags, Flags) && put_int64(s, CV_VarCmdParmsTimestamp, Timestamp) &&
         put_uints(s, CV_VarCmdParmsEncryptionData, EncryptionData) &&
         put_string(s, CV_VarCmdParmsName, Name) && put_int(s, CV_VarCmdParmsVersion, Version) &&
         put_int(s, CV_VarCmdParmsCmdType, origin_) &&
         put_context(s, CV_VarCmdParmsRemoteCmdParms, remote_.get());
}

int CmdParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarCmdParmsCmd:
      return take_int(v, Cmd);
    case CV_VarCmdParmsUid:
      return take_int(v, Uid);
    case CV_VarCmdParmsFlags:
      return take_int(v, Flags);
    case CV_VarCmdParmsTimestamp:
      return take_long(v, Timestamp);
    case CV_VarCmdParmsEncryptionData:
      return take_uints(v, EncryptionData);
    case CV_VarCmdParmsName:
      return take_string(v, Name);
    case CV_VarCmdParmsVersion:
      return take_int(v, Version);
    case CV_VarCmdParmsCmdType: {
      int t = 0;
      // The range is checked before the cast: 3 is stored, while 4 answers 0 and leaves origin_ as
      // it was.
      if (!take_int(v, t) || t < CMD_FROM_USER || t > CMD_FROM_STARTD) return 0;
      origin_ = static_cast<CmdType>(t);
      return 1;
    }
    case CV_VarCmdParmsRemoteCmdParms: {
      auto* r = dynamic_cast<RemoteCmdParms*>(v);
      if (!r) return 0;
      remoteCmdParms(r);
      return 1;
    }
    default:
      return 1;
  }
}

Element* CmdParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarCmdParmsCmd:
      return Element::allocate_int(Cmd);
    case CV_VarCmdParmsUid:
      return Element::allocate_int(Uid);
    case CV_VarCmdParmsFlags:
      return Element::allocate_int(Flags);
    case CV_VarCmdParmsTimestamp:
      return Element::allocate_int64(Timestamp);
    case CV_VarCmdParmsEncryptionData:
      return make_uints(EncryptionData);
    case CV_VarCmdParmsName:
      return Element::allocate_string(Name);
    case CV_VarCmdParmsVersion:
      return Element::allocate_int(Version);
    case CV_VarCmdParmsCmdType:
      return Element::allocate_int(origin_);
    case CV_VarCmdParmsRemoteCmdParms:
      return remote_.get();
    default:
      return nullptr;
  }
}

int enCryptData(CmdParms* p, Vector<unsigned int>& data) {
  uint64_t h = 14695981039346656037ULL;
  // The casts fix the widths: a Uid of -1 enters as four ff bytes, and Timestamp as eight bytes
  // even where time_t is narrower. Another width or order would give other words for the same
  // parameters.
  mix_word(h, static_cast<uint32_t>(p->Cmd), 4);
  mix_word(h, static_cast<uint32_t>(p->Uid), 4);
  mix_word(h, static_cast<uint64_t>(p->Timestamp), 8);
  for (int i = 0; i < p->Name.length(); ++i) mix(h, static_cast<unsigned char>(p->Name[i]));
  Vector<unsigned int> out(0, 5);
  // An h of 0x1122334455667788 gives 0x11223344 and then 0x55667788.
  out[0] = static_cast<unsigned int>(h >> 32);
  out[1] = static_cast<unsigned int>(h);
  data = out;
  return 0;
}
