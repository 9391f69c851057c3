/*
 * Moves resource-manager events over a stream in two forms. The tagged form goes through encode,
 * do_insert and fetch, where a derived event handles its own identifier and passes the rest to
 * RmEvent. The fast path has no identifiers: routeFastPath routes the type and scheduler id in
 * fixed order, then calls routeFastPathData for the payload, which can be one object, a name or a
 * counted list. Decoding compares the incoming type with the event's own and never stores it, so
 * the receiver must have built the right kind of event first.
 */
#include "api/common/RmEvent.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "sdo/NetStream.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarRmEventType, "CV_VarRmEventType"},
    {CV_VarRmEventSchedulerId, "CV_VarRmEventSchedulerId"},
    {CV_VarRmObjectEventObject, "CV_VarRmObjectEventObject"},
    {CV_VarRmNameEventName, "CV_VarRmNameEventName"},
    {CV_VarRmObjectListEventObjects, "CV_VarRmObjectListEventObjects"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

struct TypeNames {
  TypeNames() {
    // These names lack the Rm of the class names: the down event registers as
    // ResourceManagerDownEvent while its type_name() answers ResourceManagerDownRmEvent.
    const struct {
      int code;
      const char* name;
    } names[] = {
        {CV_ResourceManagerAddJobEventType, "ResourceManagerAddJobEvent"},
        {CV_ResourceManagerDeleteJobEventType, "ResourceManagerDeleteJobEvent"},
        {CV_ResourceManagerJobStateChangeEventType, "ResourceManagerJobStateChangeEvent"},
        {CV_ResourceManagerMachineConfigEventType, "ResourceManagerMachineConfigEvent"},
        {CV_ResourceManagerMachineUpdateEventType, "ResourceManagerMachineUpdateEvent"},
        {CV_ResourceManagerMachineDownEventType, "ResourceManagerMachineDownEvent"},
        {CV_ResourceManagerUpEventType, "ResourceManagerUpEvent"},
        {CV_ResourceManagerDownEventType, "ResourceManagerDownEvent"},
        {CV_ResourceManagerJobMgrUpEventType, "ResourceManagerJobMgrUpEvent"},
        {CV_ResourceManagerJobMgrDownEventType, "ResourceManagerJobMgrDownEvent"},
        {CV_ResourceManagerAllJobsEventType, "ResourceManagerAllJobsEvent"},
        {CV_ResourceManagerAllMachinesEventType, "ResourceManagerAllMachinesEvent"},
        {CV_ResourceManagerUpdateAdapterEventType, "ResourceManagerUpdateAdapterEvent"},
    };
    // 203 and 204 (the step update and job id change events) share their
    // numbers with the framework's array and 64-bit integer elements, whose
    // names they keep.
    for (const auto& n : names) register_type_name(n.code, n.name);
  }
} g_type_names;

// Reads one framed object in place of held: it must be of type code `code`
// (a missing object clears held).
int route_object(CvStream& s, int code, Context*& held, const char* label) {
  if (s.encoding()) {
    // A local Element pointer is routed, so held itself cannot be changed while sending.
    Element* e = held;
    return s.route(e);
  }
  // A stream set to neither direction moves nothing and counts as success.
  if (!s.decoding()) return 1;
  Element* e = nullptr;
  if (!Element::route_decode(s, e)) return 0;
  if (!e) {
    drop_context(held, label);
    return 1;
  }
  // An object that does not match the type code is refused; it was not taken over, so it has to be
  // released here.
  if (!take_context(e, code, held, label)) {
    release_element(e);
    return 0;
  }
  return 1;
}
}  // namespace

const char* RmEvent::eventName(int type) {
  switch (type) {
    case CVR_JOB_ADD_EVENT:
      return "CVR_JOB_ADD_EVENT";
    case CVR_JOB_DELETE_EVENT:
      return "CVR_JOB_DELETE_EVENT";
    case CVR_JOB_STEP_STATE_CHANGE_EVENT:
      return "CVR_JOB_STEP_STATE_CHANGE_EVENT";
    case CVR_MACHINE_CONFIG_EVENT:
      return "CVR_MACHINE_CONFIG_EVENT";
    case CVR_MACHINE_UPDATE_EVENT:
      return "CVR_MACHINE_UPDATE_EVENT";
    case CVR_MACHINE_DOWN_EVENT:
      return "CVR_MACHINE_DOWN_EVENT";
    case CVR_RESOURCE_MGR_UP_EVENT:
      return "CVR_RESOURCE_MGR_UP_EVENT";
    case CVR_RESOURCE_MGR_DOWN_EVENT:
      return "CVR_RESOURCE_MGR_DOWN_EVENT";
    case CVR_JOB_MGR_UP_EVENT:
      return "CVR_JOB_MGR_UP_EVENT";
    case CVR_JOB_MGR_DOWN_EVENT:
      return "CVR_JOB_MGR_DOWN_EVENT";
    case CVR_ALL_JOBS_EVENT:
      return "CVR_ALL_JOBS_EVENT";
    case CVR_ALL_MACHINES_EVENT:
      return "CVR_ALL_MACHINES_EVENT";
    case CVR_JOB_STEP_UPDATE_EVENT:
      return "CVR_JOB_STEP_UPDATE_EVENT";
    case CVR_JOB_ID_CHANGE_EVENT:
      return "CVR_JOB_ID_CHANGE_EVENT";
    case CVR_MACHINE_UPDATE_ADAPTER_EVENT:
      return "CVR_MACHINE_UPDATE_ADAPTER_EVENT";
    default:
      return "UNKNOWN_EVENT";
  }
}

int RmEvent::encode(CvStream& s) {
  return put_int(s, CV_VarRmEventType, type_) && put_string(s, CV_VarRmEventSchedulerId, scheduler_id_);
}

int RmEvent::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarRmEventType: {
      // The incoming type goes to a local and is only compared, so an up event offered the down
      // event's number answers 0 and stays an up event.
      int t = -1;
      return take_int(v, t) && t == type_;
    }
    case CV_VarRmEventSchedulerId:
      return take_string(v, scheduler_id_);
    default:
      return 1;
  }
}

Element* RmEvent::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarRmEventType:
      return Element::allocate_int(type_);
    case CV_VarRmEventSchedulerId:
      return Element::allocate_string(scheduler_id_);
    default:
      return nullptr;
  }
}

// The same calls write when encoding and read when decoding, so both ends keep one order: type,
// scheduler id, payload.
int RmEvent::routeFastPath(CvStream& s) {
  int t = type_;
  if (!s.route(t)) return 0;
  // Checked before anything else is read, since a different type can mean a payload of another
  // layout.
  if (s.decoding() && t != type_) return 0;
  return s.route(scheduler_id_) && routeFastPathData(s);
}

RmObjectEvent::~RmObjectEvent() {
  drop_context(object_, nullptr);
}

int RmObjectEvent::encode(CvStream& s) {
  return RmEvent::encode(s) && put_context(s, CV_VarRmObjectEventObject, object_);
}

int RmObjectEvent::do_insert(CV_Specification id, Element* v) {
  // code_ is the type code this event accepts, the same one the fast path passes to route_object.
  if (id == CV_VarRmObjectEventObject) return take_context(v, code_, object_, nullptr);
  return RmEvent::do_insert(id, v);
}

Element* RmObjectEvent::fetch(CV_Specification id) {
  // The held object itself is answered, unlike the type and scheduler id, which go through
  // allocate calls.
  if (id == CV_VarRmObjectEventObject) return object_;
  return RmEvent::fetch(id);
}

int RmObjectEvent::routeFastPathData(CvStream& s) {
  return route_object(s, code_, object_, nullptr);
}

int RmNameEvent::encode(CvStream& s) {
  return RmEvent::encode(s) && put_string(s, CV_VarRmNameEventName, name_);
}

int RmNameEvent::do_insert(CV_Specification id, Element* v) {
  if (id == CV_VarRmNameEventName) return take_string(v, name_);
  return RmEvent::do_insert(id, v);
}

Element* RmNameEvent::fetch(CV_Specification id) {
  if (id == CV_VarRmNameEventName) return Element::allocate_string(name_);
  return RmEvent::fetch(id);
}

int RmNameEvent::routeFastPathData(CvStream& s) {
  return s.route(name_);
}

int RmObjectListEvent::encode(CvStream& s) {
  return RmEvent::encode(s) && objects_.put(s, CV_VarRmObjectListEventObjects);
}

int RmObjectListEvent::do_insert(CV_Specification id, Element* v) {
  if (id == CV_VarRmObjectListEventObjects) return objects_.take(v, code_, nullptr);
  return RmEvent::do_insert(id, v);
}

Element* RmObjectListEvent::fetch(CV_Specification id) {
  if (id == CV_VarRmObjectListEventObjects) return objects_.make();
  return RmEvent::fetch(id);
}

// The list form is a count followed by that many objects: two objects go out as 2, first, second.
int RmObjectListEvent::routeFastPathData(CvStream& s) {
  if (s.encoding()) {
    int n = objects_.count();
    if (!s.route(n)) return 0;
    for (int i = 0; i < objects_.count(); ++i) {
      Element* e = objects_.at(i);
      if (!s.route(e)) return 0;
    }
    return 1;
  }
  if (!s.decoding()) return 1;
  int n = 0;
  // Negative counts are ruled out before the cast, where -1 would become a huge unsigned number,
  // and the upper limit is tested before the loop reads any object. A count of 0 passes and hands
  // take an empty array.
  if (!s.route(n) || n < 0 || static_cast<unsigned>(n) > NetStream::maxWireCount()) return 0;
  // Collected first, so that a failure part-way leaves the event as it was.
  ArrayElement got;
  for (int i = 0; i < n; ++i) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return 0;
    got.append(e);
  }
  // The same take call as in do_insert, so both forms apply code_ to the list alike.
  return objects_.take(&got, code_, nullptr);
}
