// CV_Specification: the field identifiers that precede every field of a
// routed object. Identifiers are grouped by object in ranges of a thousand
// (5000-5999 for object lists, ...); specification_name gives a registered
// identifier's name, or "" when it has none. Registration happens during
// static initialisation of the model code; lookups are thread-safe.
#pragma once

using CV_Specification = int;

// End of an object's fields in the framework's full form.
constexpr CV_Specification CV_SpecificationEnd = 0;

// Attributed sets.
constexpr CV_Specification CV_VarAttributedListORIGIN = 2000;
constexpr CV_Specification CV_VarAttributedListItems = 2001;
constexpr CV_Specification CV_VarAttributedListRefreshRoute = 2002;
constexpr CV_Specification CV_VarAttributedListLocate = 2003;
constexpr CV_Specification CV_VarAttributedListMAX = 2004;

// Object lists.
constexpr CV_Specification CV_VarContextListORIGIN = 5000;
constexpr CV_Specification CV_VarContextListItems = 5001;
constexpr CV_Specification CV_VarContextListRefreshRoute = 5002;
constexpr CV_Specification CV_VarContextListOwner = 5003;
constexpr CV_Specification CV_VarContextListLocate = 5004;
constexpr CV_Specification CV_VarContextListMAX = 5005;

struct SpecificationName {
  CV_Specification id;
  const char* name;
};

const char* specification_name(CV_Specification id);
// Looks an identifier up by name; 0 when unknown.
CV_Specification specification_by_name(const char* name);
void register_specification_names(const SpecificationName* names, int count);

// Registers a table at static-initialisation time:
//   static SpecificationRegistrar reg(kNames, sizeof kNames / sizeof kNames[0]);
struct SpecificationRegistrar {
  SpecificationRegistrar(const SpecificationName* names, int count) { register_specification_names(names, count); }
};
