/*
 * Moves one string by two routes: encode writes it as a tagged field, which do_insert stores on
 * arrival, while routeFastPathData sends it with no tag, so only its position identifies it.
 */
#include "api/common/DeleteJobRmEvent.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {{CV_VarDeleteJobRmEventJobId, "CV_VarDeleteJobRmEventJobId"}};
SpecificationRegistrar g_names(kNames, 1);
ContextRegistrar g_factory(CV_ResourceManagerDeleteJobEventType, DeleteJobRmEvent::createNew);
}  // namespace

int DeleteJobRmEvent::encode(CvStream& s) {
  return RmEvent::encode(s) && put_string(s, CV_VarDeleteJobRmEventJobId, job_id_);
}

int DeleteJobRmEvent::do_insert(CV_Specification id, Element* v) {
  if (id == CV_VarDeleteJobRmEventJobId) return take_string(v, job_id_);
  return RmEvent::do_insert(id, v);
}

Element* DeleteJobRmEvent::fetch(CV_Specification id) {
  if (id == CV_VarDeleteJobRmEventJobId) return Element::allocate_string(job_id_);
  return RmEvent::fetch(id);
}

// The same call writes or reads according to the stream's direction, so both ends run this method.
int DeleteJobRmEvent::routeFastPathData(CvStream& s) {
  return s.route(job_id_);
}
