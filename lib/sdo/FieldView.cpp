#include "sdo/FieldView.h"

#include <algorithm>
#include <cstdint>

#include "sdo/AttributedSet.h"
#include "sdo/Context.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "sdo/DecodedValue.h"
#include "sdo/Element.h"

FieldView::Fields::Fields(std::initializer_list<CV_Specification> ids) {
  if (ids.size() == 0) return;
  lo_ = *std::min_element(ids.begin(), ids.end());
  CV_Specification hi = *std::max_element(ids.begin(), ids.end());
  bits_.assign(static_cast<size_t>(hi - lo_) / 64 + 1, 0);
  for (CV_Specification id : ids) {
    unsigned at = static_cast<unsigned>(id) - static_cast<unsigned>(lo_);
    bits_[at / 64] |= uint64_t{1} << (at % 64);
  }
}

FieldView& FieldView::want(int type, std::initializer_list<CV_Specification> ids) {
  for (auto& c : classes_)
    if (c.type == type) {
      c.fields = Fields(ids);
      return *this;
    }
  classes_.push_back(Class{type, Fields(ids)});
  return *this;
}

FieldView& FieldView::fieldForm(std::initializer_list<int> types) {
  for (int t : types)
    if (!field_form(t)) field_form_.push_back(t);
  return *this;
}

bool FieldView::field_form(int type) const {
  return type == CV_ContextType || std::find(field_form_.begin(), field_form_.end(), type) != field_form_.end();
}

int FieldView::pass_over(CvStream& s) const {
  if (!s.decoding()) return 0;
  int code = 0;
  if (!s.route(code)) return 0;
  return pass_over_body(s, code);
}

int FieldView::pass_over_body(CvStream& s, int code) const {
  switch (code) {
    case CV_NoElement:
    case CV_NullType:
    case CV_DefaultType:
      return 1;
    case CV_IntegerType: {
      int v = 0;
      return s.route(v);
    }
    case CV_Integer64Type: {
      int64_t v = 0;
      return s.route(v);
    }
    case CV_FloatType: {
      double v = 0;
      return s.route(v);
    }
    case CV_StringType:
    case CV_DottedDecimalType:
      return s.skip_text();
    case CV_ArrayType: {
      int n = 0;
      if (!s.route(n) || n < 0 || static_cast<unsigned>(n) > NetStream::maxWireCount()) return 0;
      if (s.depth >= CvStream::maxDepth()) return 0;
      ++s.depth;
      int ok = 1;
      for (int i = 0; i < n && ok; ++i) ok = pass_over(s);
      --s.depth;
      return ok;
    }
    default:
      break;
  }
  if (field_form(code)) return pass_over_object(s, code == CV_ContextType);
  // A class of a form of its own: decoded as a full decoding would, then
  // dropped (an unknown code fails here as it does there).
  Element* e = Element::route_decode_new(s, code);
  if (!e) return 0;
  release_element(e);
  return 1;
}

int FieldView::pass_over_object(CvStream& s, bool list) const {
  if (s.depth >= CvStream::maxDepth()) return 0;
  ++s.depth;
  int ok = 1;
  for (;;) {
    int id = 0;
    if (!s.route(id)) {
      ok = 0;
      break;
    }
    if (id == CV_SpecificationEnd) break;
    // Only a list carries its items under these ids; in any other object
    // they are plain fields, as its decoding takes them.
    if (list && id == CV_VarContextListItems)
      ok = pass_over_items(s, 1, false);
    else if (list && id == CV_VarAttributedListItems)
      ok = pass_over_items(s, 2, true);
    else
      ok = pass_over(s);
    if (!ok) break;
  }
  --s.depth;
  return ok;
}

// Items up to "no element" or the closing marker of the list's kind, each a
// key followed by parts framed elements.
int FieldView::pass_over_items(CvStream& s, int parts, bool attributed) const {
  DecodedValue key_value;
  for (;;) {
    if (!key_value.route(s)) return 0;
    Element* key = key_value.element();
    if (!key) return 1;
    bool end = key->type() == CV_StringType &&
               (attributed ? attributed_set::has_end_text(key) : context_list::is_end_marker(key));
    release_element(key);
    if (end) return 1;
    for (int i = 0; i < parts; ++i)
      if (!pass_over(s)) return 0;
  }
}
