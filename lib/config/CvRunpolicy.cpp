/*
 * Manages a run policy's ordered class list and carries it through encoding and decoding along
 * with the plain fields. Plain fields go through the table to CvConfig; the class list is the one
 * field handled here. Each listed class points back to its policy without a reference, so the code
 * that adds, removes, clears or decodes classes also maintains that pointer. Change bits are
 * spread over the policy and its classes, and the change-bit methods therefore visit both.
 */
#include "config/CvRunpolicy.h"

#include "sdo/CvStream.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int(CV_VarRunpolicyMaxStarters, "CV_VarRunpolicyMaxStarters", 1),
    field_int(CV_VarDstgMaxStarters, "CV_VarDstgMaxStarters"),
    field_int(CV_VarRunpolicyDstgStartersInuse, "CV_VarRunpolicyDstgStartersInuse"),
    field_int(CV_VarRunpolicyPreStartedStarters, "CV_VarRunpolicyPreStartedStarters"),
    field_int(CV_VarRunpolicyStartersInuse, "CV_VarRunpolicyStartersInuse"),
    field_string(CV_VarRunpolicyStartExpr, "CV_VarRunpolicyStartExpr"),
    field_string(CV_VarRunpolicySuspendExpr, "CV_VarRunpolicySuspendExpr"),
    field_string(CV_VarRunpolicyContinueExpr, "CV_VarRunpolicyContinueExpr"),
    field_string(CV_VarRunpolicyVacateExpr, "CV_VarRunpolicyVacateExpr"),
    field_string(CV_VarRunpolicyKillExpr, "CV_VarRunpolicyKillExpr"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_CvRunpolicyORIGIN, "CV_CvRunpolicyORIGIN"},
    {CV_VarRunpolicyRunclassList, "CV_VarRunpolicyRunclassList"},
    {CV_VarRunpolicyName, "CV_VarRunpolicyName"},
    {CV_CvRunpolicyMAX, "CV_CvRunpolicyMAX"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
ContextRegistrar g_reg(CV_RunpolicyType, [] { return static_cast<Context*>(new CvRunpolicy); });
// The classes travel inside the policy: a program that links the policy
// can make them too (the reference also links the class from the archive).
ContextRegistrar g_class_reg(CV_RunclassType, &CvRunclass::allocateRunclass);
struct TypeName {
  TypeName() { register_type_name(CV_RunpolicyType, "CvRunpolicy"); }
} g_type_name;
}  // namespace

CvRunpolicy::CvRunpolicy() : CvConfig(kTable), bits_(CV_CvRunpolicyORIGIN, CV_CvRunpolicyMAX) {}

// A class referenced elsewhere can outlive the policy; the cleanup keeps it from pointing at a
// destroyed one.
CvRunpolicy::~CvRunpolicy() {
  cleanRunclassList();
}

CvRunclass* CvRunpolicy::get_runclass(const string& class_name) {
  // A null cursor starts at the head of the list, so the first of two classes with the same name
  // is the one found.
  ContextList<CvRunclass>::cursor_t c = nullptr;
  for (CvRunclass* rc = classes_.next(c); rc; rc = classes_.next(c))
    if (strcmpx(rc->className().c_str(), class_name.c_str()) == 0) return rc;
  return nullptr;
}

std::vector<CvRunclass*> CvRunpolicy::runclasses() {
  std::vector<CvRunclass*> v;
  classes_.to_vector(v);
  return v;
}

// Names are not compared here: a second class with a listed name is appended too, and get_runclass
// keeps answering the earlier one.
void CvRunpolicy::append_runclass_list(CvRunclass* c) {
  if (!c) return;
  ContextList<CvRunclass>::cursor_t cursor = nullptr;
  classes_.insert_last(c, cursor);
  c->set_runpolicy(this);
}

// The owner test matters for a class since appended to another policy: taking it off this list
// leaves its pointer to the other one.
void CvRunpolicy::remove_runclass(CvRunclass* c) {
  if (!c) return;
  // The list's reference may be the last one.
  if (c->get_runpolicy() == this) c->set_runpolicy(nullptr);
  ContextList<CvRunclass>::cursor_t cursor = nullptr;
  classes_.delete_elem(c, cursor);
}

// The pointers are reset before the list is cleared, because the vector holds no references and
// clearing may destroy the classes.
void CvRunpolicy::cleanRunclassList() {
  for (CvRunclass* c : runclasses())
    if (c->get_runpolicy() == this) c->set_runpolicy(nullptr);
  classes_.clearList();
}

void CvRunpolicy::attachPrevious(CvRunpolicy* p) {
  // A policy holding a reference to itself would never reach a count of zero.
  if (p == this) return;
  previous_ = Ref<CvRunpolicy>(p, __PRETTY_FUNCTION__);
}

void CvRunpolicy::setChangeBits() {
  bits_.setAllChangeBits();
  for (CvRunclass* c : runclasses()) c->setChangeBits();
}

void CvRunpolicy::resetChangeBits() {
  bits_.resetAllChangeBits();
  for (CvRunclass* c : runclasses()) c->resetChangeBits();
}

// A change to a class marks only that class's bits, so the policy's own bits alone would miss it.
int CvRunpolicy::anyChangeBitSet() {
  if (bits_.anyChangeBitSet()) return 1;
  for (CvRunclass* c : runclasses())
    if (c->changeBits()->anyChangeBitSet()) return 1;
  return 0;
}

void CvRunpolicy::displayChangeBits(DebugFlags flags) {
  bits_.displayChangeBits(flags);
  for (CvRunclass* c : runclasses()) c->displayChangeBits(flags);
}

// encodeField, decode and decodesInPlace test for this same id; another nested field has to be
// added to all four.
void CvRunpolicy::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarRunpolicyRunclassList);
}

int CvRunpolicy::encodeField(CvStream& s, CV_Specification id) {
  if (id != CV_VarRunpolicyRunclassList) return CvConfig::encodeField(s, id);
  // The receiver's classes are replaced by the ones routed.
  NetRecordStream::refresh_values saved = s.refreshRoute();
  s.refreshRoute(NetRecordStream::CLEAR_LIST);
  int spec = id;
  Element* e = &classes_;
  // The identifier goes first, and the list is not routed when that fails; the stream's saved
  // refresh mode is put back either way.
  int ok = s.route(spec) && s.route(e);
  s.refreshRoute(saved);
  return ok;
}

int CvRunpolicy::decode(CV_Specification id, CvStream& s) {
  if (id != CV_VarRunpolicyRunclassList) return CvConfig::decode(id, s);
  Element* e = &classes_;
  if (!Element::route_decode(s, e)) return 0;
  // The back pointer is not among the routed fields, so it is set again once the list has been
  // decoded.
  for (CvRunclass* c : runclasses()) c->set_runpolicy(this);
  return 1;
}

string& CvRunpolicy::to_string(string& out) {
  CvConfig::to_string(out);
  out += string::format("   CV_VarRunpolicyRunclassList = %d classes\n", classes_.size());
  return out;
}
