#include "job/MachineUsage.h"

#include "net/Machine.h"
#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarMachineUsageMachineName, "CV_VarMachineUsageMachineName"},
    {CV_VarMachineUsageDispatchUsages, "CV_VarMachineUsageDispatchUsages"},
};
SpecificationRegistrar g_names(kNames, 2);
struct TypeName {
  TypeName() { register_type_name(CV_MachineUsageType, "MachineUsage"); }
} g_type_name;
Context* make() {
  return new MachineUsage;
}
ContextRegistrar g_reg(CV_MachineUsageType, make);
const char kEncode[] = "virtual int MachineUsage::encode(CvStream&)";
const char kLabel[] = "MachineUsage";
}  // namespace

MachineUsage::~MachineUsage() {
  model::release_objects(dispatch_usages, kLabel);
}

int MachineUsage::matches(Element* k) {
  if (!k || k->type() != CV_StringType) return 0;
  string t;
  k->to_string(t);
  return Machine::nameCompare(t.c_str(), machine_name.c_str()) == 0;
}

int MachineUsage::encode(CvStream& s) {
  int ok = put_string(s, CV_VarMachineUsageMachineName, machine_name);
  if (!ok || dprintf_flag_is_set(D_ROUTE)) model::report_route(ok, CV_VarMachineUsageMachineName, kEncode);
  return ok && model::put_objects(s, CV_VarMachineUsageDispatchUsages, dispatch_usages, kEncode);
}

int MachineUsage::do_insert(CV_Specification id, Element* value) {
  if (id == CV_VarMachineUsageMachineName) return take_string(value, machine_name);
  if (id == CV_VarMachineUsageDispatchUsages) return model::take_objects(value, dispatch_usages, kLabel);
  return 1;
}

Element* MachineUsage::fetch(CV_Specification id) {
  if (id == CV_VarMachineUsageMachineName) return Element::allocate_string(machine_name);
  if (id == CV_VarMachineUsageDispatchUsages) return model::make_objects(dispatch_usages);
  return nullptr;
}

void MachineUsage::addDispatchUsage(DispatchUsage* du) {
  if (!du) return;
  dispatch_usages.insert(du);
  // Written out: the traced text is gcc's, whichever compiler built this.
  const char* fn = "void MachineUsage::addDispatchUsage(DispatchUsage*)";
  int n = du->get_ref(fn);
  dprintfx(D_REFCOUNT | D_LOCKING, "%s: DispatchUsage(%p) reference count incremented to %d\n", fn,
           static_cast<void*>(du), n);
}
