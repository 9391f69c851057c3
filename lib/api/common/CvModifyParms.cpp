#include "api/common/CvModifyParms.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarModifyParmsTypelist, "CV_VarModifyParmsTypelist"},
    {CV_VarModifyParmsDatalist, "CV_VarModifyParmsDatalist"},
    {CV_VarModifyParmsJoblist, "CV_VarModifyParmsJoblist"},
    {CV_VarModifyParmsSteplist, "CV_VarModifyParmsSteplist"},
    {CV_VarModifyParmsMessages, "CV_VarModifyParmsMessages"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CvModifyParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_ModifyParmsType, make);

bool plain_value(Element* e) {
  if (!e) return false;
  int t = e->type();
  return t == CV_IntegerType || t == CV_Integer64Type || t == CV_StringType || t == CV_NullType;
}

void free_values(Vector<Element*>& v) {
  for (int i = 0; i < v.size(); ++i)
    if (v[i]) v[i]->deallocate();
  v.clear();
}

Element* copy_values(Vector<Element*>& v) {
  auto* a = new ArrayElement;
  for (int i = 0; i < v.size(); ++i) a->append(v[i] ? v[i]->copy() : Element::allocate_null());
  return a;
}
}  // namespace

CvModifyParms::~CvModifyParms() {
  free_values(Datalist);
}

void CvModifyParms::addChange(int type, Element* value) {
  Typelist.insert(type);
  Datalist.insert(value);
}

void CvModifyParms::clearChanges() {
  free_values(Datalist);
  Typelist.clear();
}

int CvModifyParms::route(CvStream& s) {
  if (!Context::route(s)) return 0;
  // A handler reads data entry i for type entry i; lists of different
  // lengths would send it past the end of the data.
  return !s.decoding() || Typelist.size() == Datalist.size();
}

int CvModifyParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_ints(s, CV_VarModifyParmsTypelist, Typelist) &&
         put_field(s, CV_VarModifyParmsDatalist, copy_values(Datalist)) &&
         put_strings(s, CV_VarModifyParmsJoblist, Joblist) &&
         put_strings(s, CV_VarModifyParmsSteplist, Steplist) &&
         put_string(s, CV_VarModifyParmsMessages, Messages);
}

int CvModifyParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarModifyParmsTypelist:
      return take_ints(v, Typelist);
    case CV_VarModifyParmsDatalist: {
      if (!v || v->type() != CV_ArrayType) return 0;
      auto* a = static_cast<ArrayElement*>(v);
      for (int i = 0; i < a->count(); ++i)
        if (!plain_value(a->at(i))) return 0;
      free_values(Datalist);
      for (int i = 0; i < a->count(); ++i) Datalist.insert(a->at(i)->copy());
      return 1;
    }
    case CV_VarModifyParmsJoblist:
      return take_strings(v, Joblist);
    case CV_VarModifyParmsSteplist:
      return take_strings(v, Steplist);
    case CV_VarModifyParmsMessages:
      return take_string(v, Messages);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* CvModifyParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarModifyParmsTypelist:
      return make_ints(Typelist);
    case CV_VarModifyParmsDatalist:
      return copy_values(Datalist);
    case CV_VarModifyParmsJoblist:
      return make_strings(Joblist);
    case CV_VarModifyParmsSteplist:
      return make_strings(Steplist);
    case CV_VarModifyParmsMessages:
      return Element::allocate_string(Messages);
    default:
      return CmdParms::fetch(id);
  }
}
