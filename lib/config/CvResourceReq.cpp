/*
 * Ties the resource request to the generic field machinery: objects at namespace scope register
 * its field names, factory and type name during static initialisation, and both constructors hand
 * the same field table to ConfigContext.
 */
#include "config/CvResourceReq.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int64(CV_VarResourceReqRequired, "CV_VarResourceReqRequired"),
    field_int(CV_VarResourceReqSpaces, "CV_VarResourceReqSpaces", 1),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
// The name is kept in the inherited name member, not in kFields, so its identifier is registered
// separately.
const SpecificationName kOwnNames[] = {{CV_VarResourceReqName, "CV_VarResourceReqName"}};
SpecificationRegistrar g_own_names(kOwnNames, 1);
ContextRegistrar g_reg(CV_ResourceReqType, [] { return static_cast<Context*>(new CvResourceReq); });
struct TypeName {
  TypeName() { register_type_name(CV_ResourceReqType, "CvResourceReq"); }
} g_type_name;
}  // namespace

CvResourceReq::CvResourceReq() : ConfigContext(kTable) {}

CvResourceReq::CvResourceReq(const string& resource, int64_t amount, int spaces) : ConfigContext(kTable) {
  name = resource;
  mutableValues().setInt64(CV_VarResourceReqRequired, amount);
  mutableValues().setInt(CV_VarResourceReqSpaces, spaces);
}
