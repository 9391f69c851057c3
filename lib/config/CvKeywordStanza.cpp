#include "config/CvKeywordStanza.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
constexpr FieldTable kNoFields(nullptr, 0);
const SpecificationName kNames[] = {
    {CV_VarUserName, "CV_VarUserName"},
    {CV_VarUserKeywordKeys, "CV_VarUserKeywordKeys"},
    {CV_VarUserKeywordValues, "CV_VarUserKeywordValues"},
    {CV_VarGroupName, "CV_VarGroupName"},
    {CV_VarGroupKeywordKeys, "CV_VarGroupKeywordKeys"},
    {CV_VarGroupKeywordValues, "CV_VarGroupKeywordValues"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
// A decoder meets user and group stanzas by their type codes.
ContextRegistrar g_user(CV_UserType, [] { return static_cast<Context*>(new CvKeywordStanza(CV_UserType)); });
ContextRegistrar g_group(CV_GroupType,
                         [] { return static_cast<Context*>(new CvKeywordStanza(CV_GroupType)); });
}  // namespace

CvKeywordStanza::CvKeywordStanza(int kind) : CvConfig(kNoFields), kind_(kind) {}

const char* CvKeywordStanza::type_name() const {
  switch (kind_) {
    case CV_UserType:
      return "CvUser";
    case CV_GroupType:
      return "CvGroup";
    case CV_RegionType:
      return "CvRegion";
    default:
      return "CvKeywordStanza";
  }
}

int CvKeywordStanza::init(const string& new_name) {
  CvConfig::init(new_name);
  auto def = Ref<CvConfig>::adopt(find_stanza("default", sub_type()), __PRETTY_FUNCTION__);
  auto* k = dynamic_cast<CvKeywordStanza*>(def.get());
  if (k && k != this) keys_ = k->keys_;
  return 1;
}

const char* CvKeywordStanza::keyword(const char* key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : it->second.c_str();
}

void CvKeywordStanza::register_kinds() {
  register_stanza_kind(
      CV_UserType, [] { return static_cast<CvConfig*>(new CvKeywordStanza(CV_UserType)); }, "CvUser");
  register_stanza_kind(
      CV_GroupType, [] { return static_cast<CvConfig*>(new CvKeywordStanza(CV_GroupType)); }, "CvGroup");
  register_stanza_kind(
      CV_RegionType, [] { return static_cast<CvConfig*>(new CvKeywordStanza(CV_RegionType)); }, "CvRegion");
}

CV_Specification CvKeywordStanza::nameSpecification() const {
  switch (kind_) {
    case CV_UserType:
      return CV_VarUserName;
    case CV_GroupType:
      return CV_VarGroupName;
    case CV_RegionType:
      return CV_VarRegionStanzaName;
    default:
      return 0;
  }
}

CV_Specification CvKeywordStanza::keysSpecification() const {
  return kind_ == CV_UserType     ? CV_VarUserKeywordKeys
         : kind_ == CV_GroupType  ? CV_VarGroupKeywordKeys
         : kind_ == CV_RegionType ? CV_VarRegionStanzaKeywordKeys
                                  : 0;
}

CV_Specification CvKeywordStanza::valuesSpecification() const {
  return kind_ == CV_UserType     ? CV_VarUserKeywordValues
         : kind_ == CV_GroupType  ? CV_VarGroupKeywordValues
         : kind_ == CV_RegionType ? CV_VarRegionStanzaKeywordValues
                                  : 0;
}

void CvKeywordStanza::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  if (!routed()) return;
  ids.push_back(keysSpecification());
  ids.push_back(valuesSpecification());
}

int CvKeywordStanza::encodeField(CvStream& s, CV_Specification id) {
  if (id == 0 || !routed()) return -1;
  if (id != keysSpecification() && id != valuesSpecification()) return CvConfig::encodeField(s, id);
  Vector<string> list(0, 5);
  for (const auto& [key, value] : keys_)
    list.insert(string((id == keysSpecification() ? key : value).c_str()));
  return put_strings(s, id, list);
}

int CvKeywordStanza::acceptsValue(CV_Specification id, Element* e) const {
  if (id != 0 && (id == keysSpecification() || id == valuesSpecification())) {
    Vector<string> v;
    return take_strings(e, v);
  }
  return CvConfig::acceptsValue(id, e);
}

int CvKeywordStanza::do_insert(CV_Specification id, Element* value) {
  if (id != 0 && id == keysSpecification()) {
    got_keys_given_ = take_strings(value, got_keys_) != 0;
    return got_keys_given_;
  }
  if (id != 0 && id == valuesSpecification()) {
    got_values_given_ = take_strings(value, got_values_) != 0;
    return got_values_given_;
  }
  return CvConfig::do_insert(id, value);
}

int CvKeywordStanza::route(CvStream& s) {
  if (!routed() || !s.decoding()) return CvConfig::route(s);
  const string old_name = name;
  got_keys_.clear();
  got_values_.clear();
  got_keys_given_ = got_values_given_ = false;
  int ok = CvConfig::route(s);
  // Keys without values (or the other way round) cannot be paired.
  if (ok && (got_keys_given_ != got_values_given_ || got_keys_.size() != got_values_.size())) ok = 0;
  if (ok && got_keys_given_) {
    std::map<std::string, std::string> fresh;
    for (int i = 0; i < got_keys_.size(); ++i) fresh[got_keys_[i].c_str()] = got_values_[i].c_str();
    keys_.swap(fresh);
  }
  if (!ok) setMyName(old_name);
  got_keys_.clear();
  got_values_.clear();
  return ok;
}
