/*
 * Describes a job class with a table of numeric fields and two nested lists of default resources.
 * The numbers are left to CvConfig, while the lists are encoded and decoded here as whole
 * elements. A list takes part only if nestedSpecifications(), decodesInPlace(), encodeField() and
 * decode() all know its id, so a new one must be added to all four.
 */
#include "config/CvClass.h"

#include "sdo/CvStream.h"

namespace {
// The limits start at -1, no limit; a default of 0 would mean zero seconds.
constexpr FieldSpec kFields[] = {
    field_int(CV_VarClassSysprio, "CV_VarClassSysprio"),
    field_int(CV_VarClassNice, "CV_VarClassNice"),
    field_int64(CV_VarClassWallClockHardLimit, "CV_VarClassWallClockHardLimit", -1),
    field_int64(CV_VarClassWallClockSoftLimit, "CV_VarClassWallClockSoftLimit", -1),
    field_int64(CV_VarClassCkptTimeHardLimit, "CV_VarClassCkptTimeHardLimit", -1),
    field_int64(CV_VarClassCkptTimeSoftLimit, "CV_VarClassCkptTimeSoftLimit", -1),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_VarClassName, "CV_VarClassName"},
    {CV_VarDefaultResources, "CV_VarDefaultResources"},
    {CV_VarDefaultNodeResources, "CV_VarDefaultNodeResources"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
ContextRegistrar g_reg(CV_ClassType, [] { return static_cast<Context*>(new CvClass); });
}  // namespace

CvClass::CvClass() : CvConfig(kTable) {
  default_resources_.notOwner();
  default_node_resources_.notOwner();
}

void CvClass::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarDefaultResources);
  ids.push_back(CV_VarDefaultNodeResources);
}

int CvClass::decodesInPlace(CV_Specification id) const {
  return id == CV_VarDefaultResources || id == CV_VarDefaultNodeResources;
}

int CvClass::encodeField(CvStream& s, CV_Specification id) {
  Element* e = nullptr;
  if (id == CV_VarDefaultResources)
    e = &default_resources_;
  else if (id == CV_VarDefaultNodeResources)
    e = &default_node_resources_;
  else
    return CvConfig::encodeField(s, id);
  int spec = id;
  // The id goes out before the list, and the list is not sent if the id fails.
  return s.route(spec) && s.route(e);
}

int CvClass::decode(CV_Specification id, CvStream& s) {
  Element* e = nullptr;
  if (id == CV_VarDefaultResources)
    e = &default_resources_;
  else if (id == CV_VarDefaultNodeResources)
    e = &default_node_resources_;
  else
    return CvConfig::decode(id, s);
  // The id has already been read by the caller, and e points at the member list, so the data is
  // decoded into that list.
  return Element::route_decode(s, e);
}
