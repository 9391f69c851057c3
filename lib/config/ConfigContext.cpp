#include "config/ConfigContext.h"

#include <algorithm>
#include <utility>

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Debug.h"

namespace {
void report_route(int ok, CV_Specification id, const char* function) {
  if (ok)
    dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id),
             static_cast<long>(id), function);
  else
    dprintfx(D_CATALOG | D_ALWAYS, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
             specification_name(id), static_cast<long>(id), function);
}
}  // namespace

ConfigContext::ConfigContext(const FieldTable& table) : values_(table) {}

ConfigContext::~ConfigContext() = default;

void ConfigContext::setChangeBit(int spec) {
  if (ChangeBits* b = changeBits()) b->setChangeBit(spec);
}

int ConfigContext::isChangeBitSet(int spec) const {
  const ChangeBits* b = changeBits();
  return b ? b->isChangeBitSet(spec) : 0;
}

int ConfigContext::init(const string& new_name) {
  setMyName(new_name);
  return 1;
}

int ConfigContext::matches(Element* e) {
  string text;
  if (!take_string(e, text)) return 0;
  return strcmpx(text.c_str(), name.c_str()) == 0;
}

std::vector<CV_Specification> ConfigContext::allSpecifications() const {
  std::vector<CV_Specification> ids;
  if (nameSpecification()) ids.push_back(nameSpecification());
  for (int i = 0; i < values_.table().size(); ++i) ids.push_back(values_.table().at(i).id);
  nestedSpecifications(ids);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

int ConfigContext::encodeField(CvStream& s, CV_Specification id) {
  if (id != 0 && id == nameSpecification()) return put_string(s, id, name);
  return values_.encode(s, id);
}

int ConfigContext::encode(CvStream& s) {
  for (CV_Specification id : allSpecifications()) {
    int rc = encodeField(s, id);
    if (rc < 0) continue;
    report_route(rc, id, __PRETTY_FUNCTION__);
    if (!rc) return 0;
  }
  return 1;
}

int ConfigContext::encodeChangedFields(CvStream& s) {
  const ChangeBits* bits = changeBits();
  if (!bits) return 1;
  for (CV_Specification id : bits->changedSpecifications()) {
    int rc = encodeField(s, id);
    if (rc < 0) continue;
    report_route(rc, id, __PRETTY_FUNCTION__);
    if (!rc) return 0;
  }
  return 1;
}

int ConfigContext::route(CvStream& s) {
  if (!s.decoding()) return Context::route(s);
  if (s.depth >= CvStream::maxDepth()) return 0;
  ++s.depth;
  std::vector<std::pair<CV_Specification, Element*>> staged;
  int ok = 1;
  for (;;) {
    int id = 0;
    if (!s.route(id)) {
      ok = 0;
      break;
    }
    if (id == CV_SpecificationEnd) break;
    if (decodesInPlace(id)) {
      if (!decode(id, s)) {
        ok = 0;
        break;
      }
      continue;
    }
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) {
      ok = 0;
      break;
    }
    staged.emplace_back(id, e);
    if (!acceptsValue(id, e)) {
      ok = 0;
      break;
    }
  }
  --s.depth;
  for (auto& field : staged) {
    if (ok)
      insert(field.first, field.second);
    else
      release_element(field.second);
  }
  return ok;
}

int ConfigContext::decode(CV_Specification id, CvStream& s) {
  return Context::decode(id, s);
}

int ConfigContext::acceptsValue(CV_Specification id, Element* e) const {
  if (id != 0 && id == nameSpecification()) return e && e->type() == CV_StringType;
  if (values_.has(id)) return values_.accepts(id, e);
  return 1;
}

int ConfigContext::do_insert(CV_Specification id, Element* value) {
  if (id != 0 && id == nameSpecification()) {
    string text;
    if (!take_string(value, text)) return 0;
    setMyName(text);
    return 1;
  }
  if (!values_.has(id)) return 1;
  int rc = values_.store(id, value);
  if (rc < 0) return 0;
  marked(id, rc);
  return 1;
}

Element* ConfigContext::fetch(CV_Specification id) {
  if (id != 0 && id == nameSpecification()) return Element::allocate_string(name);
  return values_.fetch(id);
}

string& ConfigContext::to_string(string& out) {
  out = name;
  out += "\n";
  for (int i = 0; i < values_.table().size(); ++i) {
    out += "   ";
    out += values_.text(values_.table().at(i).id);
    out += "\n";
  }
  return out;
}
