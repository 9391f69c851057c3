/*
 * Moves the three wire fields by number: encode writes them in a fixed order, decode reads the
 * machine set directly into the object and leaves other ids to Context::decode, and do_insert
 * stores a single value by its id.
 */
#include "KmClusterAttribute.h"

#include "job/FieldTable.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
constexpr char kEncode[] = "virtual int KmClusterAttribute::encode(CvStream&)";
}  // namespace

int KmClusterAttribute::encode(CvStream& s) {
  int64_t when = static_cast<int64_t>(dispatch_time);
  // The chain stops at the first field that answers 0, so later ones stay unwritten.
  return put_int(s, CV_VarKmClusterAttributeState, state) &&
         model::put_object(s, CV_VarKmClusterAttributeMachines, machines(), kEncode) &&
         put_int64(s, CV_VarKmClusterDispatchTime, when);
}

int KmClusterAttribute::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarKmClusterAttributeMachines) return s.route(static_cast<Element&>(machines()));
  return Context::decode(id, s);
}

int KmClusterAttribute::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarKmClusterAttributeState:
      return take_int(value, state);
    case CV_VarKmClusterDispatchTime: {
      int64_t when = 0;
      // On failure dispatch_time keeps its old value.
      if (!take_int64(value, when)) return 0;
      dispatch_time = static_cast<time_t>(when);
      return 1;
    }
    default:
      // Fields of later versions are read past.
      return 1;
  }
}
