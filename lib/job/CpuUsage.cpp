/*
 * Holds a set of CPU numbers and moves it through streams, either field by field from the kFields
 * table or in the fixed order of routeFastPath. Static objects register the field names, the type
 * name and the factory during start-up. Code that changes _cpus must keep _cpu_cnt equal to its
 * size, because the count is stored and routed separately.
 */
#include "job/CpuUsage.h"

#include "job/FieldTable.h"

namespace {
using model::Field;
const Field<CpuUsage> kFields[] = {
    {CV_VarCpuUsageCpus, "CV_VarCpuUsageCpus", &CpuUsage::_cpus},
    {CV_VarCpuUsageCpuCount, "CV_VarCpuUsageCpuCount", &CpuUsage::_cpu_cnt},
    {CV_VarCpuUsageMcmIds, "CV_VarCpuUsageMcmIds", &CpuUsage::_mcm_ids},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_type_name(CV_CpuUsageType, "CpuUsage");
  }
} g_names;
Context* make() {
  return new CpuUsage;
}
ContextRegistrar g_reg(CV_CpuUsageType, make);
const char kEncode[] = "virtual int CpuUsage::encode(CvStream&)";
}  // namespace

string& CpuUsage::to_string(string& s) {
  s = "";
  for (int i = 0; i < _cpus.size(); ++i) {
    if (i) s += ",";
    s += _cpus[i];
  }
  return s;
}

int CpuUsage::encode(CvStream& s) {
  return model::put_fields(s, *this, kFields, kCount, kEncode);
}

int CpuUsage::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  return r < 0 ? 1 : r;
}

Element* CpuUsage::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}

int CpuUsage::routeFastPath(CvStream& s) {
  // The order is part of the stream format, and the first failure skips the remaining fields.
  return _cpus.route(s) && s.route(_cpu_cnt) && _mcm_ids.route(s);
}

int CpuUsage::hasCpu(int cpu) const {
  return _cpus.find(cpu);
}

CpuUsage::CpuUsage(const BitArray& cpus) {
  cpus.members(_cpus);
  _cpu_cnt = _cpus.size();
}

void CpuUsage::addCpu(int cpu) {
  if (cpu < 0 || hasCpu(cpu)) return;
  int at = _cpus.size();
  while (at > 0 && _cpus[at - 1] > cpu) --at;
  // Adding 3 to {1, 5} finds at = 1, grows the list to {1, 5, 0}, shifts to {1, 5, 5} and stores
  // {1, 3, 5}.
  _cpus.insert(0);
  // Runs from the end downwards, so that no number is overwritten before it has been copied.
  for (int i = _cpus.size() - 1; i > at; --i) _cpus[i] = _cpus[i - 1];
  _cpus[at] = cpu;
  _cpu_cnt = _cpus.size();
}

void CpuUsage::assign(const CpuUsage& other) {
  _cpus = other._cpus;
  _cpu_cnt = other._cpu_cnt;
  _mcm_ids = other._mcm_ids;
}
