// CvNetworkUsage is one network a step uses: which network (network id, 0
// for every switch network of a node), how many tables per network
// (instances), the subsystem (user space or IP) with its number of adapter
// windows, the adapter memory, the protocol names, the context id (the
// usage's position among the step's usages), the network type and the
// adapter resources immediate send buffers and collective groups.
//
// Reference counted (get_ref/rel_ref; the last release deletes it); the
// step's network-usage list holds one reference on each usage it lists.
// Not thread-safe: the step guards it.
#pragma once

#include <cstdint>

#include "sdo/Context.h"

constexpr int CV_NetworkUsageType = 212;

constexpr CV_Specification CV_VarNetworkUsageNetworkId = 64001;
constexpr CV_Specification CV_VarNetworkUsageInstances = 64002;
constexpr CV_Specification CV_VarNetworkUsageSubsystem = 64003;
constexpr CV_Specification CV_VarNetworkUsageWindows = 64004;
constexpr CV_Specification CV_VarNetworkUsageAdapterMemory = 64005;
constexpr CV_Specification CV_VarNetworkUsageProtocols = 64006;
constexpr CV_Specification CV_VarNetworkUsageContextId = 64007;
constexpr CV_Specification CV_VarNetworkUsageNetworkType = 64008;
constexpr CV_Specification CV_VarNetworkUsageImmSendBuffers = 64009;
constexpr CV_Specification CV_VarNetworkUsageCollectiveGroups = 64010;

class CvNetworkUsage : public Context {
 public:
  enum subsystem_t { US = 0, IP = 1 };
  enum _Network_Type { SWITCH_NETWORK = 0, ETHERNET_NETWORK = 1, MULTILINK_NETWORK = 2, DEFAULT_NETWORK = 3 };

  CvNetworkUsage() = default;
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_NetworkUsageType); }
  const char* type_name() const override { return "CvNetworkUsage"; }
  using Context::fetch;
  // "<network id>(<instances>,<protocols>,<US|IP>,<windows>,<adapter memory>)".
  string& to_string(string& s) override;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  // ContextList membership: keyed by the context id.
  Element* key() { return Element::allocate_int(_context_id); }
  int matches(Element* key);
  int enableRoute() { return 1; }

  uint64_t getNetworkId() const { return static_cast<uint64_t>(_network_id); }
  void setNetworkId(uint64_t id) { _network_id = static_cast<int64_t>(id); }
  int getInstances() const { return _instances; }
  void setInstances(int n) { _instances = n; }
  int isUS() const { return _subsystem == US; }
  subsystem_t subsystem() const { return static_cast<subsystem_t>(_subsystem); }
  void subsystem(subsystem_t s) { _subsystem = s; }
  int windows() const { return _windows; }
  void windows(int n) { _windows = n; }
  int getAdapterMemory() const { return _adapter_memory; }
  void setAdapterMemory(int n) { _adapter_memory = n; }
  const string& getProtocols() const { return _protocols; }
  void setProtocols(const string& p) { _protocols = p; }
  int getContextId() const { return _context_id; }
  void setContextId(int id) { _context_id = id; }
  _Network_Type getNetworkType() const { return static_cast<_Network_Type>(_network_type); }
  void setNetworkType(_Network_Type t) { _network_type = t; }
  int immediateSendBuffers() const { return _imm_send_buffers; }
  void immediateSendBuffers(int n) { _imm_send_buffers = n; }
  int collectiveGroups() const { return _collective_groups; }
  void collectiveGroups(int n) { _collective_groups = n; }

  // Routed fields; the 64-bit network id travels with its bits unchanged.
  int64_t _network_id = 0;
  int _instances = 0;
  int _subsystem = IP;
  int _windows = 0;
  int _adapter_memory = 0;
  string _protocols;
  int _context_id = 0;
  int _network_type = SWITCH_NETWORK;
  int _imm_send_buffers = 0;
  int _collective_groups = 0;
};
