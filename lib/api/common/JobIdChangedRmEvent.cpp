/*
 * Carries a job's identity before and after a move, three strings and two step lists, over two
 * wire forms. In the tagged form encode writes id and value pairs that do_insert sorts into
 * members; in the fast form routeFastPathData sends bare values in a fixed order. A new member has
 * to be added to both forms, and to fetch and the name table.
 */
#include "api/common/JobIdChangedRmEvent.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarJobIdChangedRmEventOldJobId, "CV_VarJobIdChangedRmEventOldJobId"},
    {CV_VarJobIdChangedRmEventNewJobId, "CV_VarJobIdChangedRmEventNewJobId"},
    {CV_VarJobIdChangedRmEventNewJobMgr, "CV_VarJobIdChangedRmEventNewJobMgr"},
    {CV_VarJobIdChangedRmEventOldStepList, "CV_VarJobIdChangedRmEventOldStepList"},
    {CV_VarJobIdChangedRmEventNewStepList, "CV_VarJobIdChangedRmEventNewStepList"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
// Registered under the same type code that sub_type() answers, which ties the code to the class
// that createNew makes.
ContextRegistrar g_factory(CV_ResourceManagerJobIdChangeEventType, JobIdChangedRmEvent::createNew);
}  // namespace

int JobIdChangedRmEvent::encode(CvStream& s) {
  return RmEvent::encode(s) && put_string(s, CV_VarJobIdChangedRmEventOldJobId, oldJobId) &&
         put_string(s, CV_VarJobIdChangedRmEventNewJobId, newJobId) &&
         put_string(s, CV_VarJobIdChangedRmEventNewJobMgr, newJobMgr) &&
         put_strings(s, CV_VarJobIdChangedRmEventOldStepList, oldStepList) &&
         put_strings(s, CV_VarJobIdChangedRmEventNewStepList, newStepList);
}

int JobIdChangedRmEvent::do_insert(CV_Specification id, Element* v) {
  // Dispatch is by id, not by position, so fields may come in a different order than encode writes
  // them, and a member whose field does not come keeps its value.
  switch (id) {
    case CV_VarJobIdChangedRmEventOldJobId:
      return take_string(v, oldJobId);
    case CV_VarJobIdChangedRmEventNewJobId:
      return take_string(v, newJobId);
    case CV_VarJobIdChangedRmEventNewJobMgr:
      return take_string(v, newJobMgr);
    case CV_VarJobIdChangedRmEventOldStepList:
      return take_strings(v, oldStepList);
    case CV_VarJobIdChangedRmEventNewStepList:
      return take_strings(v, newStepList);
    // Ids that are not this class's own belong to the inherited part, and its answer is passed on.
    default:
      return RmEvent::do_insert(id, v);
  }
}

Element* JobIdChangedRmEvent::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarJobIdChangedRmEventOldJobId:
      return Element::allocate_string(oldJobId);
    case CV_VarJobIdChangedRmEventNewJobId:
      return Element::allocate_string(newJobId);
    case CV_VarJobIdChangedRmEventNewJobMgr:
      return Element::allocate_string(newJobMgr);
    case CV_VarJobIdChangedRmEventOldStepList:
      return make_strings(oldStepList);
    case CV_VarJobIdChangedRmEventNewStepList:
      return make_strings(newStepList);
    default:
      return RmEvent::fetch(id);
  }
}

// The order is the format. The first three values are all strings, so swapping two of them on one
// side only would go unnoticed and put the new id in the old one's place. When decoding, a failure
// partway returns 0 with the earlier members already overwritten.
int JobIdChangedRmEvent::routeFastPathData(CvStream& s) {
  return s.route(oldJobId) && s.route(newJobId) && s.route(newJobMgr) && oldStepList.route(s) &&
         newStepList.route(s);
}
