// SchedulerRegistration is an external scheduler's registration with the
// resource manager: scheduler id (its key), host name, port and
// registration time travel; the event-queue switch (1 when made) and one
// further word stay with the resource manager. It travels alone (type
// CV_SchedulerRegistrationType) and in ContextList<SchedulerRegistration>.
// SchedulerRegistrationManager (api/common/) delivers events to
// registrations.
// Reference counted (Context); not thread-safe: the registration manager's
// "scheduler_registrations" lock guards it.
#pragma once

#include <ctime>

#include "config/ConfigContext.h"
#include "sdo/CvType.h"

constexpr CV_Specification CV_VarSchedulerRegistration_scheduler_id = 141001;
constexpr CV_Specification CV_VarSchedulerRegistration_scheduler_hostname = 141002;
constexpr CV_Specification CV_VarSchedulerRegistration_scheduler_port = 141003;
constexpr CV_Specification CV_VarSchedulerRegistration_registration_time = 141004;

class SchedulerRegistration : public ConfigContext {
 public:
  SchedulerRegistration();
  // Empty id and host name, port 0, registration time 0, event queue
  // enabled, further word 0 (count 0).
  static SchedulerRegistration* createNew() { return new SchedulerRegistration; }

  CV_Type sub_type() const override { return CV_SchedulerRegistrationType; }
  const char* type_name() const override { return "SchedulerRegistration"; }
  using ConfigContext::type_name;
  CV_Specification nameSpecification() const override { return CV_VarSchedulerRegistration_scheduler_id; }

  const string& scheduler_id() const { return name; }
  void set_scheduler_id(const string& id) { name = id; }
  const string& scheduler_hostname() const {
    return get_string(CV_VarSchedulerRegistration_scheduler_hostname);
  }
  void set_scheduler_hostname(const string& h) {
    set_string(CV_VarSchedulerRegistration_scheduler_hostname, h);
  }
  int scheduler_port() const { return get_int(CV_VarSchedulerRegistration_scheduler_port); }
  void set_scheduler_port(int p) { set_int(CV_VarSchedulerRegistration_scheduler_port, p); }
  time_t registration_time() const {
    return static_cast<time_t>(get_int64(CV_VarSchedulerRegistration_registration_time));
  }
  void set_registration_time(time_t t) { set_int64(CV_VarSchedulerRegistration_registration_time, t); }
  // True when the registration's port is port and its host name is host (as
  // text). Out of line beside the type's registration with the factory: a
  // program that only decodes registrations (the scheduling daemon) links
  // that registration through its manager's calls of this.
  bool namesDestination(const string& host, int port) const;

  int event_queue_enabled = 1;
  int further_word = 0;
};
