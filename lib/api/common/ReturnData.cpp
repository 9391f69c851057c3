/*
 * Carries the reply fields that subclasses extend. encode writes nine tagged fields, do_insert
 * stores them on the receiving side and fetch answers them one at a time; a subclass calls encode
 * before adding its own data and falls back to the other two for identifiers it does not handle.
 * Static objects register the field names, the maker and the type name.
 */
#include "api/common/ReturnData.h"

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarReturnDataReturnCode, "CV_VarReturnDataReturnCode"},
    {CV_VarReturnDataDestHostName, "CV_VarReturnDataDestHostName"},
    {CV_VarReturnDataUserName, "CV_VarReturnDataUserName"},
    {CV_VarReturnDataCmd, "CV_VarReturnDataCmd"},
    {CV_VarReturnDataSocketPort, "CV_VarReturnDataSocketPort"},
    {CV_VarReturnDataFlags, "CV_VarReturnDataFlags"},
    {CV_VarReturnDataType, "CV_VarReturnDataType"},
    {CV_VarReturnDataTimeStamp, "CV_VarReturnDataTimeStamp"},
    {CV_VarReturnDataMessages, "CV_VarReturnDataMessages"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  // The origin given here is provisional: decoding the Flags field overwrites it with the
  // sender's.
  return new ReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_ReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_ReturnDataType, "ReturnData"); }
} g_type_name;
}  // namespace

// Flags and TimeStamp are the two numbers without a default in the class, so both must be set
// here. The stamp is the time of construction until a decoded one replaces it.
ReturnData::ReturnData(ReturnCmdType origin) : Flags(origin), TimeStamp(time(nullptr)) {}

// TimeStamp goes out through put_int64 because time_t can be wider than int; the other numbers are
// plain ints.
int ReturnData::encode(CvStream& s) {
  return put_int(s, CV_VarReturnDataReturnCode, ReturnCode) &&
         put_string(s, CV_VarReturnDataDestHostName, DestHostName) &&
         put_string(s, CV_VarReturnDataUserName, UserName) && put_int(s, CV_VarReturnDataCmd, Cmd) &&
         put_int(s, CV_VarReturnDataSocketPort, SocketPort) && put_int(s, CV_VarReturnDataFlags, Flags) &&
         put_int(s, CV_VarReturnDataType, Type) && put_int64(s, CV_VarReturnDataTimeStamp, TimeStamp) &&
         put_string(s, CV_VarReturnDataMessages, Messages);
}

int ReturnData::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarReturnDataReturnCode:
      return take_int(v, ReturnCode);
    case CV_VarReturnDataDestHostName:
      return take_string(v, DestHostName);
    case CV_VarReturnDataUserName:
      return take_string(v, UserName);
    case CV_VarReturnDataCmd:
      return take_int(v, Cmd);
    case CV_VarReturnDataSocketPort:
      return take_int(v, SocketPort);
    case CV_VarReturnDataFlags:
      return take_int(v, Flags);
    case CV_VarReturnDataType:
      return take_int(v, Type);
    case CV_VarReturnDataTimeStamp:
      return take_long(v, TimeStamp);
    case CV_VarReturnDataMessages:
      return take_string(v, Messages);
    default:
      // Answering 1 lets a subclass pass on identifiers it does not know without failing the
      // insert.
      return 1;
  }
}

Element* ReturnData::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarReturnDataReturnCode:
      return Element::allocate_int(ReturnCode);
    case CV_VarReturnDataDestHostName:
      return Element::allocate_string(DestHostName);
    case CV_VarReturnDataUserName:
      return Element::allocate_string(UserName);
    case CV_VarReturnDataCmd:
      return Element::allocate_int(Cmd);
    case CV_VarReturnDataSocketPort:
      return Element::allocate_int(SocketPort);
    case CV_VarReturnDataFlags:
      return Element::allocate_int(Flags);
    case CV_VarReturnDataType:
      return Element::allocate_int(Type);
    case CV_VarReturnDataTimeStamp:
      return Element::allocate_int64(TimeStamp);
    case CV_VarReturnDataMessages:
      return Element::allocate_string(Messages);
    default:
      // Null tells the caller that this class has no such field, also when a subclass passed the
      // identifier on.
      return nullptr;
  }
}
