/*
 * Stores an adapter's settings in a field table and derives its connection state from two of them,
 * the heartbeat status and the configuration state. A heartbeat change goes through
 * setAdapterHeartbeatStatusValue(), which stores it and then re-evaluates the connection state.
 * The address and netmask accessors choose the IPv4 or IPv6 field by socket family, and the name
 * functions turn status codes into text.
 */
#include "config/CvAdapter.h"

#include "util/Debug.h"

namespace {
// A new adapter starts with both states at ADAPTER_STATUS_UNKNOWN, shown as "NOT READY", and not
// at 0, which would read as "READY".
constexpr FieldSpec kFields[] = {
    field_string(CV_VarAdapterInterfaceName, "CV_VarAdapterInterfaceName"),
    field_string(CV_VarAdapterNetworkType, "CV_VarAdapterNetworkType"),
    field_string(CV_VarAdapterInterfaceAddress, "CV_VarAdapterInterfaceAddress"),
    field_string(CV_VarAdapterInterfaceNetmask, "CV_VarAdapterInterfaceNetmask"),
    field_string(CV_VarAdapterInterfaceAddressIpv6, "CV_VarAdapterInterfaceAddressIpv6"),
    field_string(CV_VarAdapterInterfaceNetmaskIpv6, "CV_VarAdapterInterfaceNetmaskIpv6"),
    field_int(CV_VarAdapterConfigState, "CV_VarAdapterConfigState", CvAdapter::ADAPTER_STATUS_UNKNOWN),
    field_int(CV_VarAdapterConnectionState, "CV_VarAdapterConnectionState",
              CvAdapter::ADAPTER_STATUS_UNKNOWN),
    field_int(CV_VarAdapterHeartbeatStatus, "CV_VarAdapterHeartbeatStatus", HB_UNKNOWN),
    field_int(CV_VarAdapterNodeNumber, "CV_VarAdapterNodeNumber"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_CvAdapterORIGIN, "CV_CvAdapterORIGIN"},
    {CV_VarAdapterName, "CV_VarAdapterName"},
    {CV_CvAdapterMAX, "CV_CvAdapterMAX"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
ContextRegistrar g_reg(CV_AdapterType, [] { return static_cast<Context*>(new CvAdapter); });
struct TypeName {
  TypeName() { register_type_name(CV_AdapterType, "CvAdapter"); }
} g_type_name;
}  // namespace

// The change bits span 13000 to 13050, so a specification added to this class has to stay within
// that range.
CvAdapter::CvAdapter() : CvConfig(kTable), bits_(CV_CvAdapterORIGIN, CV_CvAdapterMAX) {}

const string& CvAdapter::interfaceAddress(SocketFamily family) const {
  // The result is a reference, so the answer for another family needs a string that outlives the
  // call.
  static const string empty;
  if (family == AfInet) return interfaceAddressIpv4();
  if (family == AfInet6) return interfaceAddressIpv6();
  return empty;
}

const string& CvAdapter::interfaceNetmask(SocketFamily family) const {
  static const string empty;
  if (family == AfInet) return interfaceNetmaskIpv4();
  if (family == AfInet6) return interfaceNetmaskIpv6();
  return empty;
}

void CvAdapter::set_interface_address(SocketFamily family, const string& v) {
  if (family == AfInet) set_string(CV_VarAdapterInterfaceAddress, v);
  if (family == AfInet6) set_string(CV_VarAdapterInterfaceAddressIpv6, v);
}

void CvAdapter::set_interface_netmask(SocketFamily family, const string& v) {
  if (family == AfInet) set_string(CV_VarAdapterInterfaceNetmask, v);
  if (family == AfInet6) set_string(CV_VarAdapterInterfaceNetmaskIpv6, v);
}

// The table is indexed by AdapterStatus_t, so its order must follow the enum: 20 gives "ErrDown",
// while -1 and 22 give "NOT READY". Several states share a name, so a name cannot be turned back
// into a state.
const char* CvAdapter::adapterStatusName(int state) {
  static const char* const kNames[] = {
      "READY",          "ErrNotConnected", "ErrNotInitialized", "ErrNTBL",   "ErrNTBL",       "ErrAdapter",
      "ErrInternal",    "ErrPerm",         "ErrQNSD",           "ErrInternal", "ErrInternal", "ErrDown",
      "ErrAdapter",     "ErrInternal",     "ErrType",           "ErrNTBLVersion", "NOT READY", "ErrXRT",
      "ErrXRT",         "ErrXRTVersion",   "ErrDown",           "ErrNotConfigured"};
  if (state < 0 || state >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return "NOT READY";
  return kNames[state];
}

void CvAdapter::setAdapterHeartbeatStatusValue(HeartbeatStatus_t status) {
  int old = adapterHeartbeatStatusValue();
  if (old == status) return;
  dprintfx(D_FULLDEBUG, "HB: %s: %s heartbeat state is being changed from %s to %s\n", __PRETTY_FUNCTION__,
           adapterName().c_str(), heartbeatStatusName(old), heartbeatStatusName(status));
  // Stored first, because the evaluation reads the status back from the field.
  set_heartbeat_status(status);
  evaluateAdapterConnectionStatus();
}

// With configuration state 0, HB_DOWN makes the connection state 20, and a return to HB_UP makes
// it 0 again. set_config_state() does not run this, so the connection state lags until the next
// evaluation.
void CvAdapter::evaluateAdapterConnectionStatus() {
  int hb = adapterHeartbeatStatusValue();
  int state = (hb == HB_DOWN || hb == HB_REGION_DOWN) ? static_cast<int>(ADAPTER_STATUS_DOWN)
                                                       : adapterConfigStateValue();
  if (adapterConnectionStateValue() != state) set_connection_state(state);
}

const char* heartbeatStatusName(int status) {
  switch (status) {
    case HB_UNKNOWN: return "HB_UNKNOWN";
    case HB_UP: return "HB_UP";
    case HB_DOWN: return "HB_DOWN";
    case HB_REGION_DOWN: return "HB_REGION_DOWN";
    default: return "UNKNOWN";
  }
}

// HB_REGION_DOWN reads as "UNKNOWN" here, not as "DOWN".
const char* machineHeartbeatStatusName(int status) {
  if (status == HB_UP) return "UP";
  if (status == HB_DOWN) return "DOWN";
  return "UNKNOWN";
}
