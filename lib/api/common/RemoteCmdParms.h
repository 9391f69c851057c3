// RemoteCmdParms is the routing record of a command or query that one
// cluster sends to another: where it came from, where it goes, who waits for
// the answer and on which port. The CmdParms (or checkpoint update) that
// carries it owns it; it travels as a nested object of its own type code.
//
// Reference counted as every Context (a new object has count 0; its holder
// takes one reference). Not thread-safe: the holder serialises its use.
// route/decode answer 0 for truncated or corrupt input.
#pragma once

#include "sdo/Context.h"
#include "util/String.h"

// Object type code of the record.
constexpr int CV_RemoteCmdParmsType = 168;

constexpr CV_Specification CV_VarRemoteCmdParmsOrigCluster = 74002;
constexpr CV_Specification CV_VarRemoteCmdParmsRemoteCluster = 74003;
constexpr CV_Specification CV_VarRemoteCmdParmsOrigUserName = 74004;
constexpr CV_Specification CV_VarRemoteCmdParmsOrigHostName = 74005;
constexpr CV_Specification CV_VarRemoteCmdParmsDestHostName = 74006;
constexpr CV_Specification CV_VarRemoteCmdParmsLocalOutboundSchedd = 74007;
constexpr CV_Specification CV_VarRemoteCmdParmsRemoteInboundSchedd = 74008;
constexpr CV_Specification CV_VarRemoteCmdParmsDaemonName = 74009;
constexpr CV_Specification CV_VarRemoteCmdParmsSocketPort = 74010;
constexpr CV_Specification CV_VarRemoteCmdParmsOrigCmd = 74011;
constexpr CV_Specification CV_VarRemoteCmdParmsHostlistHostname = 74012;

class RemoteCmdParms : public Context {
 public:
  RemoteCmdParms() = default;

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_RemoteCmdParmsType); }
  const char* type_name() const override { return "RemoteCmdParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  string getOrigClusterName() const { return OrigCluster; }
  string getRemoteClusterName() const { return RemoteCluster; }
  string getOrigHostName() const { return OrigHostName; }
  string getLocalOutboundSchedd() const { return LocalOutboundSchedd; }

  string OrigCluster;          // the issuing cluster
  string RemoteCluster;        // the target cluster
  string OrigUserName;         // the issuing user
  string OrigHostName;         // the host where the command waits for its answer
  string DestHostName;         // the destination host
  string LocalOutboundSchedd;  // the issuing cluster's outbound schedd
  string RemoteInboundSchedd;  // the target cluster's inbound schedd
  string DaemonName;
  int SocketPort = -1;      // the port on which the command waits
  int OrigCmd = -1;         // the command's own AllCommands number
  string HostlistHostname;  // a host whose scheduling daemon carries the command out
};
