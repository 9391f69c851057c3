/*
 * Describes a registration's travelling fields to the shared context code and makes the type known
 * at program start. The constexpr tables are ready before the registrars run, so these can read
 * them during static initialization.
 */
#include "config/SchedulerRegistration.h"

#include "util/String.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_string(CV_VarSchedulerRegistration_scheduler_hostname,
                 "CV_VarSchedulerRegistration_scheduler_hostname"),
    field_int(CV_VarSchedulerRegistration_scheduler_port, "CV_VarSchedulerRegistration_scheduler_port"),
    field_int64(CV_VarSchedulerRegistration_registration_time,
                "CV_VarSchedulerRegistration_registration_time"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
// The id has no entry in kFields because it is held in the inherited name, so its specification
// name is registered separately here.
const SpecificationName kOwnNames[] = {
    {CV_VarSchedulerRegistration_scheduler_id, "CV_VarSchedulerRegistration_scheduler_id"}};
SpecificationRegistrar g_own_names(kOwnNames, 1);
ContextRegistrar g_reg(CV_SchedulerRegistrationType,
                       [] { return static_cast<Context*>(new SchedulerRegistration); });
}  // namespace

SchedulerRegistration::SchedulerRegistration() : ConfigContext(kTable) {}

// The port is tested first, so host names are compared only when the ports agree.
bool SchedulerRegistration::namesDestination(const string& host, int port) const {
  return scheduler_port() == port && strcmpx(scheduler_hostname().c_str(), host.c_str()) == 0;
}
