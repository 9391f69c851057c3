#include "config/ClusterStatus.h"

#include "config/CvMachine.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarClusterStatus, "CV_VarClusterStatus"},
    {CV_VarClusterStatusScheddTotal, "CV_VarClusterStatusScheddTotal"},
    {CV_VarClusterStatusScheddAvailable, "CV_VarClusterStatusScheddAvailable"},
    {CV_VarClusterStatusJobStepsInQueue, "CV_VarClusterStatusJobStepsInQueue"},
    {CV_VarClusterStatusStartdTotal, "CV_VarClusterStatusStartdTotal"},
    {CV_VarClusterStatusStartdAvailable, "CV_VarClusterStatusStartdAvailable"},
    {CV_VarClusterStatusTasksRunning, "CV_VarClusterStatusTasksRunning"},
    {CV_VarClusterStatusUnavailableMachines, "CV_VarClusterStatusUnavailableMachines"},
    {CV_VarClusterStatusAbsentMachines, "CV_VarClusterStatusAbsentMachines"},
    {CV_VarClusterStatusEnergyCoefficients, "CV_VarClusterStatusEnergyCoefficients"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
ContextRegistrar g_factory(CV_ClusterStatusType, ClusterStatus::createNew);
struct TypeName {
  TypeName() { register_type_name(CV_ClusterStatusType, "ClusterStatus"); }
} g_type_name;

}  // namespace

ClusterStatus::ClusterStatus() {
  // The receiver makes its own records of the machines (and reads them so
  // whatever the wire says).
  unavailable_.donotLocate();
}

ClusterStatus::~ClusterStatus() = default;

CV_Type ClusterStatus::sub_type() const { return static_cast<CV_Type>(CV_ClusterStatusType); }

bool ClusterStatus::rows_of(const std::vector<double>& flat, std::vector<EnergyCoefficientRow>& rows) {
  if (flat.size() % kEnergyRowWidth != 0) return false;
  std::vector<EnergyCoefficientRow> out;
  for (size_t i = 0; i < flat.size(); i += kEnergyRowWidth) {
    EnergyCoefficientRow r;
    r.power_frequency = flat[i];
    r.factor_a = flat[i + 1];
    r.factor_b = flat[i + 2];
    r.factor_c = flat[i + 3];
    r.factor_d = flat[i + 4];
    r.factor_e = flat[i + 5];
    r.factor_f = flat[i + 6];
    out.push_back(r);
  }
  rows.swap(out);
  return true;
}

std::vector<double> ClusterStatus::flat_of(const std::vector<EnergyCoefficientRow>& rows) {
  std::vector<double> flat;
  flat.reserve(rows.size() * kEnergyRowWidth);
  for (const EnergyCoefficientRow& r : rows) {
    for (double d : {r.power_frequency, r.factor_a, r.factor_b, r.factor_c, r.factor_d, r.factor_e, r.factor_f})
      flat.push_back(d);
  }
  return flat;
}

int ClusterStatus::encode(CvStream& s) {
  if (!(put_int(s, CV_VarClusterStatusScheddTotal, schedd_total) &&
        put_int(s, CV_VarClusterStatusScheddAvailable, schedd_available) &&
        put_int(s, CV_VarClusterStatusJobStepsInQueue, job_steps_in_queue) &&
        put_int(s, CV_VarClusterStatusStartdTotal, startd_total) &&
        put_int(s, CV_VarClusterStatusStartdAvailable, startd_available) &&
        put_int(s, CV_VarClusterStatusTasksRunning, tasks_running)))
    return 0;
  return put_member(s, CV_VarClusterStatusUnavailableMachines, unavailable_) &&
         put_strings(s, CV_VarClusterStatusAbsentMachines, absent_machines) &&
         put_field(s, CV_VarClusterStatusEnergyCoefficients, make_doubles(flat_of(energy_coefficients)));
}

int ClusterStatus::decode(CV_Specification id, CvStream& s) {
  if (id != CV_VarClusterStatusUnavailableMachines) return Context::decode(id, s);
  // What arrives replaces what was held.
  unavailable_.clearList();
  walk_ = nullptr;
  return take_member(s, unavailable_);
}

int ClusterStatus::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarClusterStatusScheddTotal:
      return take_int(v, schedd_total);
    case CV_VarClusterStatusScheddAvailable:
      return take_int(v, schedd_available);
    case CV_VarClusterStatusJobStepsInQueue:
      return take_int(v, job_steps_in_queue);
    case CV_VarClusterStatusStartdTotal:
      return take_int(v, startd_total);
    case CV_VarClusterStatusStartdAvailable:
      return take_int(v, startd_available);
    case CV_VarClusterStatusTasksRunning:
      return take_int(v, tasks_running);
    case CV_VarClusterStatusAbsentMachines:
      return take_strings(v, absent_machines);
    case CV_VarClusterStatusEnergyCoefficients: {
      std::vector<double> flat;
      return take_doubles(v, flat) && rows_of(flat, energy_coefficients) ? 1 : 0;
    }
    default:
      return Context::do_insert(id, v);
  }
}

Element* ClusterStatus::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarClusterStatusScheddTotal:
      return Element::allocate_int(schedd_total);
    case CV_VarClusterStatusScheddAvailable:
      return Element::allocate_int(schedd_available);
    case CV_VarClusterStatusJobStepsInQueue:
      return Element::allocate_int(job_steps_in_queue);
    case CV_VarClusterStatusStartdTotal:
      return Element::allocate_int(startd_total);
    case CV_VarClusterStatusStartdAvailable:
      return Element::allocate_int(startd_available);
    case CV_VarClusterStatusTasksRunning:
      return Element::allocate_int(tasks_running);
    case CV_VarClusterStatusAbsentMachines:
      return make_strings(absent_machines);
    case CV_VarClusterStatusEnergyCoefficients:
      return make_doubles(flat_of(energy_coefficients));
    default:
      return Context::fetch(id);
  }
}

void ClusterStatus::add_unavailable(CvMachine* m) {
  if (!m) return;
  ContextList<CvMachine>::cursor_t c = nullptr;
  unavailable_.insert_last(m, c);
}

void ClusterStatus::clear() {
  schedd_total = schedd_available = job_steps_in_queue = 0;
  startd_total = startd_available = tasks_running = 0;
  absent_machines = Vector<string>(0, 5);
  energy_coefficients.clear();
  unavailable_.clearList();
  walk_ = nullptr;
}
