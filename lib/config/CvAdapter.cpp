#include "config/CvAdapter.h"

namespace {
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

CvAdapter::CvAdapter() : CvConfig(kTable), bits_(CV_CvAdapterORIGIN, CV_CvAdapterMAX) {}

const string& CvAdapter::interfaceAddress(SocketFamily family) const {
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
