#include "api/common/MigrateParms.h"

#include "api/common/CommandRoute.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarMigrateParmsStepId, "CV_VarMigrateParmsStepId"},
    {CV_VarMigrateParmsHalcyonJobId, "CV_VarMigrateParmsHalcyonJobId"},
    {CV_VarMigrateParmsPort, "CV_VarMigrateParmsPort"},
    {CV_VarMigrateParmsWaitOption, "CV_VarMigrateParmsWaitOption"},
    {CV_VarMigrateParmsMessageOption, "CV_VarMigrateParmsMessageOption"},
    {CV_VarMigrateParmsFromList, "CV_VarMigrateParmsFromList"},
    {CV_VarMigrateParmsToList, "CV_VarMigrateParmsToList"},
    {CV_VarMigrateParmsReservationId, "CV_VarMigrateParmsReservationId"},
    {CV_VarMigrateParmsCredential, "CV_VarMigrateParmsCredential"},
    {CV_VarMigrateParmsCpuUsages, "CV_VarMigrateParmsCpuUsages"},
    {CV_VarMigrateParmsMigrateType, "CV_VarMigrateParmsMigrateType"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new MigrateParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_MigrateParmsType, make);

Element* make_usages(Vector<CpuUsage*>& v) {
  auto* a = new ArrayElement;
  for (int i = 0; i < v.size(); ++i)
    if (v[i]) a->append(v[i]);
  return a;
}
}  // namespace

MigrateParms::~MigrateParms() {
  credential_.reset(__PRETTY_FUNCTION__);
  clearCpuUsages();
}

void MigrateParms::credential(Credential* c) {
  credential_ = Ref<Credential>(c, __PRETTY_FUNCTION__);
}

void MigrateParms::addCpuUsage(CpuUsage* u) {
  if (!u) return;
  u->get_ref(nullptr);
  cpu_usages_.insert(u);
}

void MigrateParms::clearCpuUsages() {
  for (int i = 0; i < cpu_usages_.size(); ++i)
    if (cpu_usages_[i]) cpu_usages_[i]->rel_ref(nullptr);
  cpu_usages_.clear();
}

int MigrateParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_string(s, CV_VarMigrateParmsStepId, StepId) &&
         put_string(s, CV_VarMigrateParmsHalcyonJobId, HalcyonJobId) &&
         put_int(s, CV_VarMigrateParmsPort, Port) && put_int(s, CV_VarMigrateParmsWaitOption, WaitOption) &&
         put_int(s, CV_VarMigrateParmsMessageOption, MessageOption) &&
         put_strings(s, CV_VarMigrateParmsFromList, FromList) &&
         put_strings(s, CV_VarMigrateParmsToList, ToList) &&
         put_string(s, CV_VarMigrateParmsReservationId, ReservationId) &&
         put_context(s, CV_VarMigrateParmsCredential, credential_.get()) &&
         put_field(s, CV_VarMigrateParmsCpuUsages, make_usages(cpu_usages_)) &&
         put_int(s, CV_VarMigrateParmsMigrateType, MigrateType);
}

int MigrateParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarMigrateParmsStepId:
      return take_string(v, StepId);
    case CV_VarMigrateParmsHalcyonJobId:
      return take_string(v, HalcyonJobId);
    case CV_VarMigrateParmsPort:
      return take_int(v, Port);
    case CV_VarMigrateParmsWaitOption:
      return take_int(v, WaitOption);
    case CV_VarMigrateParmsMessageOption:
      return take_int(v, MessageOption);
    case CV_VarMigrateParmsFromList:
      return take_strings(v, FromList);
    case CV_VarMigrateParmsToList:
      return take_strings(v, ToList);
    case CV_VarMigrateParmsReservationId:
      return take_string(v, ReservationId);
    case CV_VarMigrateParmsCredential:
      return take_typed(v, credential_, "void MigrateParms::credential(Credential*)");
    case CV_VarMigrateParmsCpuUsages: {
      if (!v || v->type() != CV_ArrayType) return 0;
      auto* a = static_cast<ArrayElement*>(v);
      for (int i = 0; i < a->count(); ++i)
        if (!dynamic_cast<CpuUsage*>(a->at(i))) return 0;
      clearCpuUsages();
      for (int i = 0; i < a->count(); ++i) addCpuUsage(static_cast<CpuUsage*>(a->at(i)));
      return 1;
    }
    case CV_VarMigrateParmsMigrateType: {
      int t = 0;
      if (!take_int(v, t) || t < MIGRATE_START || t > MIGRATE_RESUME) return 0;
      MigrateType = static_cast<migrate_type>(t);
      return 1;
    }
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* MigrateParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarMigrateParmsStepId:
      return Element::allocate_string(StepId);
    case CV_VarMigrateParmsHalcyonJobId:
      return Element::allocate_string(HalcyonJobId);
    case CV_VarMigrateParmsPort:
      return Element::allocate_int(Port);
    case CV_VarMigrateParmsWaitOption:
      return Element::allocate_int(WaitOption);
    case CV_VarMigrateParmsMessageOption:
      return Element::allocate_int(MessageOption);
    case CV_VarMigrateParmsFromList:
      return make_strings(FromList);
    case CV_VarMigrateParmsToList:
      return make_strings(ToList);
    case CV_VarMigrateParmsReservationId:
      return Element::allocate_string(ReservationId);
    case CV_VarMigrateParmsCredential:
      return credential_.get();
    case CV_VarMigrateParmsCpuUsages:
      return make_usages(cpu_usages_);
    case CV_VarMigrateParmsMigrateType:
      return Element::allocate_int(MigrateType);
    default:
      return CmdParms::fetch(id);
  }
}
