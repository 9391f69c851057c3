/*
 * Writes, reads and looks up the routing record that travels with a command sent to another
 * cluster. During static initialisation the file-level objects register the field names, a maker
 * for the record's type code and the type's name. After that encode emits nine strings and two
 * integers under their identifiers, do_insert puts an arriving value back into its member, and
 * fetch answers single fields by identifier. The record derives straight from Context, and encode
 * writes no base-class fields before its own.
 */
#include "api/common/RemoteCmdParms.h"

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
// Every identifier used in encode, do_insert and fetch has a row here; they start at 74002, not
// 74001.
const SpecificationName kNames[] = {
    {CV_VarRemoteCmdParmsOrigCluster, "CV_VarRemoteCmdParmsOrigCluster"},
    {CV_VarRemoteCmdParmsRemoteCluster, "CV_VarRemoteCmdParmsRemoteCluster"},
    {CV_VarRemoteCmdParmsOrigUserName, "CV_VarRemoteCmdParmsOrigUserName"},
    {CV_VarRemoteCmdParmsOrigHostName, "CV_VarRemoteCmdParmsOrigHostName"},
    {CV_VarRemoteCmdParmsDestHostName, "CV_VarRemoteCmdParmsDestHostName"},
    {CV_VarRemoteCmdParmsLocalOutboundSchedd, "CV_VarRemoteCmdParmsLocalOutboundSchedd"},
    {CV_VarRemoteCmdParmsRemoteInboundSchedd, "CV_VarRemoteCmdParmsRemoteInboundSchedd"},
    {CV_VarRemoteCmdParmsDaemonName, "CV_VarRemoteCmdParmsDaemonName"},
    {CV_VarRemoteCmdParmsSocketPort, "CV_VarRemoteCmdParmsSocketPort"},
    {CV_VarRemoteCmdParmsOrigCmd, "CV_VarRemoteCmdParmsOrigCmd"},
    {CV_VarRemoteCmdParmsHostlistHostname, "CV_VarRemoteCmdParmsHostlistHostname"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  // A made record has empty strings and -1 for port and command until its fields are inserted.
  return new RemoteCmdParms;
}
ContextRegistrar g_factory(CV_RemoteCmdParmsType, make);

// The constructor does the registering, so g_type_name exists for its side effect and nothing
// reads it.
struct TypeName {
  TypeName() { register_type_name(CV_RemoteCmdParmsType, "RemoteCmdParms"); }
} g_type_name;
}  // namespace

// The fields go out in ascending identifier order, 74002 to 74012, and the first failing put ends
// the chain with 0. Unset values are sent too: a port never filled in goes out as -1.
int RemoteCmdParms::encode(CvStream& s) {
  return put_string(s, CV_VarRemoteCmdParmsOrigCluster, OrigCluster) &&
         put_string(s, CV_VarRemoteCmdParmsRemoteCluster, RemoteCluster) &&
         put_string(s, CV_VarRemoteCmdParmsOrigUserName, OrigUserName) &&
         put_string(s, CV_VarRemoteCmdParmsOrigHostName, OrigHostName) &&
         put_string(s, CV_VarRemoteCmdParmsDestHostName, DestHostName) &&
         put_string(s, CV_VarRemoteCmdParmsLocalOutboundSchedd, LocalOutboundSchedd) &&
         put_string(s, CV_VarRemoteCmdParmsRemoteInboundSchedd, RemoteInboundSchedd) &&
         put_string(s, CV_VarRemoteCmdParmsDaemonName, DaemonName) &&
         put_int(s, CV_VarRemoteCmdParmsSocketPort, SocketPort) &&
         put_int(s, CV_VarRemoteCmdParmsOrigCmd, OrigCmd) &&
         put_string(s, CV_VarRemoteCmdParmsHostlistHostname, HostlistHostname);
}

// One call touches at most the member its identifier names, so a field missing from the input
// keeps its earlier value; on a new record a missing port stays -1.
int RemoteCmdParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarRemoteCmdParmsOrigCluster:
      return take_string(v, OrigCluster);
    case CV_VarRemoteCmdParmsRemoteCluster:
      return take_string(v, RemoteCluster);
    case CV_VarRemoteCmdParmsOrigUserName:
      return take_string(v, OrigUserName);
    case CV_VarRemoteCmdParmsOrigHostName:
      return take_string(v, OrigHostName);
    case CV_VarRemoteCmdParmsDestHostName:
      return take_string(v, DestHostName);
    case CV_VarRemoteCmdParmsLocalOutboundSchedd:
      return take_string(v, LocalOutboundSchedd);
    case CV_VarRemoteCmdParmsRemoteInboundSchedd:
      return take_string(v, RemoteInboundSchedd);
    case CV_VarRemoteCmdParmsDaemonName:
      return take_string(v, DaemonName);
    case CV_VarRemoteCmdParmsSocketPort:
      return take_int(v, SocketPort);
    case CV_VarRemoteCmdParmsOrigCmd:
      return take_int(v, OrigCmd);
    case CV_VarRemoteCmdParmsHostlistHostname:
      return take_string(v, HostlistHostname);
    default:
      // An unknown identifier counts as success and its element is left unused, so an extra field
      // is no error here.
      return 1;
  }
}

Element* RemoteCmdParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarRemoteCmdParmsOrigCluster:
      return Element::allocate_string(OrigCluster);
    case CV_VarRemoteCmdParmsRemoteCluster:
      return Element::allocate_string(RemoteCluster);
    case CV_VarRemoteCmdParmsOrigUserName:
      return Element::allocate_string(OrigUserName);
    case CV_VarRemoteCmdParmsOrigHostName:
      return Element::allocate_string(OrigHostName);
    case CV_VarRemoteCmdParmsDestHostName:
      return Element::allocate_string(DestHostName);
    case CV_VarRemoteCmdParmsLocalOutboundSchedd:
      return Element::allocate_string(LocalOutboundSchedd);
    case CV_VarRemoteCmdParmsRemoteInboundSchedd:
      return Element::allocate_string(RemoteInboundSchedd);
    case CV_VarRemoteCmdParmsDaemonName:
      return Element::allocate_string(DaemonName);
    case CV_VarRemoteCmdParmsSocketPort:
      return Element::allocate_int(SocketPort);
    case CV_VarRemoteCmdParmsOrigCmd:
      return Element::allocate_int(OrigCmd);
    case CV_VarRemoteCmdParmsHostlistHostname:
      return Element::allocate_string(HostlistHostname);
    default:
      // Null means that the identifier is no field of this record; an empty string field still
      // goes through allocate_string.
      return nullptr;
  }
}
