// RmEvent is a notice to the external schedulers registered with a
// scheduling daemon or the resource manager: its type (cvr_event_type) and,
// when it is meant for one scheduler, that scheduler's id. Each type has its
// own subclass and object type code; the subclasses carry a job, a step, a
// machine, a name, a list of objects or the fields of a state or job-id
// change.
//
// Events travel in the full form (field identifiers) and in a fast-path
// form: the event type, the scheduler id, then the subclass's data in field
// order, objects framed with their own type codes. A decoded event whose type
// is not its class's own, or whose object is of another kind than the class
// carries, fails.
//
// The bases below the family's root (RmObjectEvent, RmNameEvent,
// RmObjectListEvent) hold what several event classes carry alike.
// Ownership: an event holds one reference on each object it carries and
// releases them when destroyed. Reference counted as every Context. Not
// thread-safe. route/routeFastPath answer 0 for truncated or corrupt input.
#pragma once

#include "api/common/CommandRoute.h"
#include "sdo/Context.h"
#include "util/String.h"

enum cvr_event_type {
  CVR_JOB_ADD_EVENT = 0,
  CVR_JOB_DELETE_EVENT = 1,
  CVR_JOB_STEP_STATE_CHANGE_EVENT = 2,
  CVR_MACHINE_CONFIG_EVENT = 3,
  CVR_MACHINE_UPDATE_EVENT = 4,
  CVR_MACHINE_DOWN_EVENT = 5,
  CVR_RESOURCE_MGR_UP_EVENT = 6,
  CVR_RESOURCE_MGR_DOWN_EVENT = 7,
  CVR_JOB_MGR_UP_EVENT = 8,
  CVR_JOB_MGR_DOWN_EVENT = 9,
  CVR_ALL_JOBS_EVENT = 10,
  CVR_ALL_MACHINES_EVENT = 11,
  CVR_JOB_STEP_UPDATE_EVENT = 12,
  CVR_JOB_ID_CHANGE_EVENT = 13,
  CVR_MACHINE_UPDATE_ADAPTER_EVENT = 14
};

constexpr int CV_ResourceManagerAddJobEventType = 187;
constexpr int CV_ResourceManagerDeleteJobEventType = 188;
constexpr int CV_ResourceManagerJobStateChangeEventType = 189;
constexpr int CV_ResourceManagerMachineConfigEventType = 190;
constexpr int CV_ResourceManagerMachineUpdateEventType = 191;
constexpr int CV_ResourceManagerMachineDownEventType = 192;
constexpr int CV_ResourceManagerUpEventType = 193;
constexpr int CV_ResourceManagerDownEventType = 194;
constexpr int CV_ResourceManagerJobMgrUpEventType = 195;
constexpr int CV_ResourceManagerJobMgrDownEventType = 196;
constexpr int CV_ResourceManagerAllJobsEventType = 197;
constexpr int CV_ResourceManagerAllMachinesEventType = 198;
constexpr int CV_ResourceManagerUpdateStepEventType = 203;
constexpr int CV_ResourceManagerJobIdChangeEventType = 204;
constexpr int CV_ResourceManagerUpdateAdapterEventType = 206;

constexpr CV_Specification CV_VarRmEventType = 163001;
constexpr CV_Specification CV_VarRmEventSchedulerId = 163002;
constexpr CV_Specification CV_VarRmObjectEventObject = 164001;
constexpr CV_Specification CV_VarRmNameEventName = 165001;
constexpr CV_Specification CV_VarRmObjectListEventObjects = 168001;

class RmEvent : public Context {
 public:
  explicit RmEvent(cvr_event_type type) : type_(type) {}

  const char* type_name() const override { return "RmEvent"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;
  int routeFastPath(CvStream& s) override;

  cvr_event_type eventType() const { return type_; }
  const string& schedulerId() const { return scheduler_id_; }
  void schedulerId(const string& id) { scheduler_id_ = id; }

  // The text of an event type ("CVR_JOB_ADD_EVENT", ...); "UNKNOWN_EVENT"
  // for other values.
  static const char* eventName(int type);
  const char* eventName() const { return eventName(type_); }

 protected:
  // The subclass's data in the fast-path form.
  virtual int routeFastPathData(CvStream&) { return 1; }

 private:
  cvr_event_type type_;
  string scheduler_id_;
};

// An event that carries one object of type code `code` (a job, a step or a
// machine).
class RmObjectEvent : public RmEvent {
 public:
  RmObjectEvent(cvr_event_type type, int code) : RmEvent(type), code_(code) {}
  ~RmObjectEvent() override;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

 protected:
  int routeFastPathData(CvStream& s) override;
  // Takes one reference on o, then releases the previous object.
  void holdObject(Context* o, const char* label) { hold_context(object_, o, label); }
  Context* object() const { return object_; }

 private:
  int code_;
  Context* object_ = nullptr;
};

// An event that carries a machine name.
class RmNameEvent : public RmEvent {
 public:
  explicit RmNameEvent(cvr_event_type type) : RmEvent(type) {}

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  const string& machineName() const { return name_; }
  void machineName(const string& name) { name_ = name; }

 protected:
  int routeFastPathData(CvStream& s) override;

 private:
  string name_;
};

// An event that carries a list of objects of type code `code`.
class RmObjectListEvent : public RmEvent {
 public:
  RmObjectListEvent(cvr_event_type type, int code) : RmEvent(type), code_(code) {}

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  int count() const { return objects_.count(); }

 protected:
  int routeFastPathData(CvStream& s) override;
  void addObject(Context* o, const char* label) { objects_.append(o, label); }
  Context* objectAt(int i) { return objects_.at(i); }

 private:
  int code_;
  HeldContextList objects_;
};
