/*
 * Describes the routed fields of a network usage in one table and lets the model helpers do the
 * transfer. encode(), do_insert() and fetch() all work from kFields, so a row added there reaches
 * all three, as well as the name registration.
 */
#include "job/CvNetworkUsage.h"

#include "job/FieldTable.h"

namespace {
using model::Field;
// Each row ties an id and its name to a member. The subsystem and network type rows also carry the
// first and last value of their enum, 0 and 1 or 0 and 3, so an enumerator added at the end needs
// its row changed too.
const Field<CvNetworkUsage> kFields[] = {
    {CV_VarNetworkUsageNetworkId, "CV_VarNetworkUsageNetworkId", &CvNetworkUsage::_network_id},
    {CV_VarNetworkUsageInstances, "CV_VarNetworkUsageInstances", &CvNetworkUsage::_instances},
    {CV_VarNetworkUsageSubsystem, "CV_VarNetworkUsageSubsystem", &CvNetworkUsage::_subsystem,
     CvNetworkUsage::US, CvNetworkUsage::IP},
    {CV_VarNetworkUsageWindows, "CV_VarNetworkUsageWindows", &CvNetworkUsage::_windows},
    {CV_VarNetworkUsageAdapterMemory, "CV_VarNetworkUsageAdapterMemory", &CvNetworkUsage::_adapter_memory},
    {CV_VarNetworkUsageProtocols, "CV_VarNetworkUsageProtocols", &CvNetworkUsage::_protocols},
    {CV_VarNetworkUsageContextId, "CV_VarNetworkUsageContextId", &CvNetworkUsage::_context_id},
    {CV_VarNetworkUsageNetworkType, "CV_VarNetworkUsageNetworkType", &CvNetworkUsage::_network_type,
     CvNetworkUsage::SWITCH_NETWORK, CvNetworkUsage::DEFAULT_NETWORK},
    {CV_VarNetworkUsageImmSendBuffers, "CV_VarNetworkUsageImmSendBuffers",
     &CvNetworkUsage::_imm_send_buffers},
    {CV_VarNetworkUsageCollectiveGroups, "CV_VarNetworkUsageCollectiveGroups",
     &CvNetworkUsage::_collective_groups},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_type_name(CV_NetworkUsageType, "CvNetworkUsage");
  }
} g_names;
Context* make() {
  return new CvNetworkUsage;
}
ContextRegistrar g_reg(CV_NetworkUsageType, make);
const char kEncode[] = "virtual int CvNetworkUsage::encode(CvStream&)";
}  // namespace

string& CvNetworkUsage::to_string(string& s) {
  // Network 5 with 2 instances, protocols "MPI", user space, 4 windows and no adapter memory gives
  // "5(2,MPI,US,4,0)". Any subsystem other than US prints as IP.
  s = string::format("%llu(%d,%s,%s,%d,%d)", static_cast<unsigned long long>(getNetworkId()), _instances,
                     _protocols.c_str(), isUS() ? "US" : "IP", _windows, _adapter_memory);
  return s;
}

int CvNetworkUsage::matches(Element* k) {
  int v = 0;
  // The tests run from left to right, so a null key or one that is no integer answers 0 before its
  // value is read. The number is compared with the context id, the same value key() hands out.
  return k && k->type() == CV_IntegerType && k->to_int(v) && v == _context_id;
}

int CvNetworkUsage::encode(CvStream& s) {
  return model::put_fields(s, *this, kFields, kCount, kEncode);
}

int CvNetworkUsage::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative answer from take_field() becomes 1, so it does not count as a failure; 0 and above
  // pass unchanged.
  return r < 0 ? 1 : r;
}

Element* CvNetworkUsage::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}
