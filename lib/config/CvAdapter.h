// CvAdapter is one network interface of a machine as the machine record
// carries it in its adapter list (CV_VarAdapterList): adapter and interface
// names, network type, the IPv4 and IPv6 address and netmask, its
// configuration and connection states (AdapterStatus_t), its heartbeat status
// and its node number. Adapter stanzas of the configuration are CvAdapter
// objects too. Each adapter has change bits of its own.
// Reference counted (Context): the machine's adapter list holds one
// reference on each adapter. Not thread-safe: callers hold the machine's
// lock (and its machine-managed semaphore where a daemon has one).
#pragma once

#include "config/CvConfig.h"
#include "config/HeartbeatStatus.h"
#include "net/SocketTypes.h"

// Stanza kind and type code of a plain adapter.
constexpr int CV_AdapterType = 0;

constexpr CV_Specification CV_CvAdapterORIGIN = 13000;
constexpr CV_Specification CV_VarAdapterName = 13001;
constexpr CV_Specification CV_VarAdapterInterfaceName = 13002;
constexpr CV_Specification CV_VarAdapterNetworkType = 13003;
constexpr CV_Specification CV_VarAdapterInterfaceAddress = 13004;
constexpr CV_Specification CV_VarAdapterInterfaceNetmask = 13005;
constexpr CV_Specification CV_VarAdapterInterfaceAddressIpv6 = 13006;
constexpr CV_Specification CV_VarAdapterInterfaceNetmaskIpv6 = 13007;
constexpr CV_Specification CV_VarAdapterConfigState = 13008;
constexpr CV_Specification CV_VarAdapterConnectionState = 13009;
constexpr CV_Specification CV_VarAdapterHeartbeatStatus = 13010;
constexpr CV_Specification CV_VarAdapterNodeNumber = 13011;
constexpr CV_Specification CV_CvAdapterMAX = 13050;

class CvAdapter : public CvConfig {
 public:
  enum AdapterStatus_t {
    ADAPTER_STATUS_GOOD = 0,
    ADAPTER_STATUS_NOT_CONNECTED = 1,
    ADAPTER_STATUS_NO_DYNAMIC_MACHINE = 2,
    ADAPTER_STATUS_NO_NTBL = 3,
    ADAPTER_STATUS_BAD_NTBL = 4,
    ADAPTER_STATUS_EADAPTER = 5,
    ADAPTER_STATUS_EINVAL = 6,
    ADAPTER_STATUS_EPERM = 7,
    ADAPTER_STATUS_QNSDAPI = 8,
    ADAPTER_STATUS_ESYSTEM = 9,
    ADAPTER_STATUS_EMEM = 10,
    ADAPTER_STATUS_EIO = 11,
    ADAPTER_STATUS_ELID = 12,
    ADAPTER_STATUS_EIOCTL = 13,
    ADAPTER_STATUS_EADAPTYPE = 14,
    ADAPTER_STATUS_BAD_NTBL_VERSION = 15,
    ADAPTER_STATUS_UNKNOWN = 16,
    ADAPTER_STATUS_NO_XRT = 17,
    ADAPTER_STATUS_BAD_XRT = 18,
    ADAPTER_STATUS_BAD_XRT_VERSION = 19,
    ADAPTER_STATUS_DOWN = 20,
    ADAPTER_STATUS_UNCONFIG = 21
  };

  CvAdapter();
  static CvAdapter* createNew() { return new CvAdapter; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_AdapterType); }
  const char* type_name() const override { return "CvAdapter"; }
  CV_Specification nameSpecification() const override { return CV_VarAdapterName; }
  ChangeBits* changeBits() const override { return const_cast<ChangeBits*>(&bits_); }
  int reInit() override { return 1; }
  int default_is_initialized() override { return 1; }
  // Nonzero when the adapter is of the given type code.
  virtual int isKindOf(int type) const { return type == CV_AdapterType || type == sub_type(); }

  const string& adapterName() const { return name; }
  const string& interfaceName() const { return get_string(CV_VarAdapterInterfaceName); }
  const string& networkType() const { return get_string(CV_VarAdapterNetworkType); }
  const string& interfaceAddressIpv4() const { return get_string(CV_VarAdapterInterfaceAddress); }
  const string& interfaceNetmaskIpv4() const { return get_string(CV_VarAdapterInterfaceNetmask); }
  const string& interfaceAddressIpv6() const { return get_string(CV_VarAdapterInterfaceAddressIpv6); }
  const string& interfaceNetmaskIpv6() const { return get_string(CV_VarAdapterInterfaceNetmaskIpv6); }
  // The address or netmask of the family (AfInet or AfInet6; others: empty).
  const string& interfaceAddress(SocketFamily family) const;
  const string& interfaceNetmask(SocketFamily family) const;
  int adapterConfigStateValue() const { return get_int(CV_VarAdapterConfigState); }
  int adapterConnectionStateValue() const { return get_int(CV_VarAdapterConnectionState); }
  int adapterHeartbeatStatusValue() const { return get_int(CV_VarAdapterHeartbeatStatus); }
  int nodeNumber() const { return get_int(CV_VarAdapterNodeNumber); }
  // The display name of a configuration or connection state ("READY",
  // "ErrDown", ...; an unknown value "NOT READY").
  static const char* adapterStatusName(int state);

  // Stores a heartbeat status that differs from the current one (traced
  // with the old and new names under D_FULLDEBUG) and re-evaluates the
  // connection state; an equal value changes nothing.
  void setAdapterHeartbeatStatusValue(HeartbeatStatus_t status);
  // The connection state follows the heartbeat: an adapter whose heartbeats
  // are missed (HB_DOWN) or whose region manager is gone (HB_REGION_DOWN) is
  // "ErrDown"; otherwise its connection state is its configuration state.
  void evaluateAdapterConnectionStatus();

  void set_interface_name(const string& v) { set_string(CV_VarAdapterInterfaceName, v); }
  void set_network_type(const string& v) { set_string(CV_VarAdapterNetworkType, v); }
  void set_interface_address(SocketFamily family, const string& v);
  void set_interface_netmask(SocketFamily family, const string& v);
  void set_config_state(int v) { set_int(CV_VarAdapterConfigState, v); }
  void set_connection_state(int v) { set_int(CV_VarAdapterConnectionState, v); }
  void set_heartbeat_status(int v) { set_int(CV_VarAdapterHeartbeatStatus, v); }
  void set_node_number(int v) { set_int(CV_VarAdapterNodeNumber, v); }

  void setChangeBits() { bits_.setAllChangeBits(); }
  void resetChangeBits() { bits_.resetAllChangeBits(); }
  void displayChangeBits(DebugFlags flags) const { bits_.displayChangeBits(flags); }

 private:
  ChangeBits bits_;
};
