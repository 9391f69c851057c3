/*
 * Holds and routes what one machine contributes to a node, in two wire forms. The tagged form goes
 * out through encode and comes back field by field through do_insert; routeFastPath handles both
 * directions in one fixed order without identifiers. Both share the CPU-usage list, whose non-null
 * entries carry one reference each, so code that replaces the list must also settle those
 * references.
 */
#include "job/NodeMachineUsage.h"

#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarNodeMachineUsageCount, "CV_VarNodeMachineUsageCount"},
    {CV_VarNodeMachineUsageVirtualAddress, "CV_VarNodeMachineUsageVirtualAddress"},
    {CV_VarNodeMachineUsageCpuUsages, "CV_VarNodeMachineUsageCpuUsages"},
};
SpecificationRegistrar g_names(kNames, 3);
struct TypeName {
  TypeName() { register_type_name(CV_NodeMachineUsageType, "NodeMachineUsage"); }
} g_type_name;
Context* make() {
  return new NodeMachineUsage;
}
ContextRegistrar g_reg(CV_NodeMachineUsageType, make);
const char kEncode[] = "virtual int NodeMachineUsage::encode(CvStream&)";
}  // namespace

NodeMachineUsage::~NodeMachineUsage() {
  model::release_objects(_cpu_usages, nullptr);
}

NodeMachineUsage& NodeMachineUsage::operator=(const NodeMachineUsage& other) {
  if (&other == this) return *this;
  _count = other._count;
  _virtual_address = other._virtual_address;
  cpuUsages(other._cpu_usages);
  return *this;
}

void NodeMachineUsage::cpuUsages(const Vector<CpuUsage*>& list) {
  // The old pointers are kept aside until the new entries have their references. A CPU usage in
  // both lists with a single reference goes from 1 to 2 and back to 1; releasing first would
  // destroy it while the new list still points to it. The copy also lets a caller pass this
  // object's own list.
  Vector<CpuUsage*> old = _cpu_usages;
  _cpu_usages = list;
  for (int i = 0; i < _cpu_usages.size(); ++i)
    if (_cpu_usages[i]) _cpu_usages[i]->get_ref(nullptr);
  model::release_objects(old, nullptr);
}

int NodeMachineUsage::encode(CvStream& s) {
  bool trace = dprintf_flag_is_set(D_ROUTE);
  int ok = put_int(s, CV_VarNodeMachineUsageCount, _count);
  if (!ok || trace) model::report_route(ok, CV_VarNodeMachineUsageCount, kEncode);
  if (ok) {
    ok = put_string(s, CV_VarNodeMachineUsageVirtualAddress, _virtual_address);
    if (!ok || trace) model::report_route(ok, CV_VarNodeMachineUsageVirtualAddress, kEncode);
  }
  return ok && model::put_objects(s, CV_VarNodeMachineUsageCpuUsages, _cpu_usages, kEncode);
}

int NodeMachineUsage::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarNodeMachineUsageCount:
      return take_int(value, _count);
    case CV_VarNodeMachineUsageVirtualAddress:
      return take_string(value, _virtual_address);
    case CV_VarNodeMachineUsageCpuUsages:
      return model::take_objects(value, _cpu_usages, nullptr);
    default:
      return 1;
  }
}

Element* NodeMachineUsage::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarNodeMachineUsageCount:
      return Element::allocate_int(_count);
    case CV_VarNodeMachineUsageVirtualAddress:
      return Element::allocate_string(_virtual_address);
    case CV_VarNodeMachineUsageCpuUsages:
      return model::make_objects(_cpu_usages);
    default:
      return nullptr;
  }
}

int NodeMachineUsage::routeFastPath(CvStream& s) {
  if (!s.route(_count) || !s.route(_virtual_address)) return 0;
  // Null entries are not sent, so the count must leave them out too: a list of three with one null
  // announces 2 and writes 2. The reader creates exactly that many objects.
  int n = 0;
  for (int i = 0; i < _cpu_usages.size(); ++i)
    if (_cpu_usages[i]) ++n;
  if (!s.route(n)) return 0;
  if (!s.decoding()) {
    for (int i = 0; i < _cpu_usages.size(); ++i)
      if (_cpu_usages[i] && !_cpu_usages[i]->routeFastPath(s)) return 0;
    return 1;
  }
  // The count comes from the stream, so it is bounded before it drives any allocation.
  if (n < 0 || static_cast<unsigned>(n) > NetStream::maxWireCount()) return 0;
  Vector<CpuUsage*> fresh(0, 5);
  for (int i = 0; i < n; ++i) {
    auto* c = new CpuUsage;
    // The reference is taken before the read so that release_objects can drop the partly read list
    // on failure.
    c->get_ref(nullptr);
    fresh[i] = c;
    if (!c->routeFastPath(s)) {
      model::release_objects(fresh, nullptr);
      return 0;
    }
  }
  // The old list is replaced only once all entries have been read. The references taken above pass
  // to the member with the pointers, so fresh must not be released here. The count and address, by
  // contrast, were already overwritten at the top.
  model::release_objects(_cpu_usages, nullptr);
  _cpu_usages = fresh;
  return 1;
}
