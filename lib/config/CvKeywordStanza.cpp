#include "config/CvKeywordStanza.h"
#include "util/Ref.h"

namespace {
constexpr FieldTable kNoFields(nullptr, 0);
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
