/*
 * Converts between members and framed elements for the full form. The put side wraps a value in a
 * temporary element and sends it through put_field, except for member objects, which are written
 * directly. The take side checks the received element and assigns the member only once the whole
 * value has converted; it never releases the element.
 */
#include "sdo/FieldRoute.h"

#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"

int put_field(CvStream& s, CV_Specification id, Element* e) {
  int spec = id;
  int ok = s.route(spec) && s.route(e);
  // Runs whether or not the writes succeeded, so callers can pass a fresh element and forget it.
  // An element still needed afterwards must not come through here.
  release_element(e);
  return ok;
}

int put_member(CvStream& s, CV_Specification id, Context& member) {
  int spec = id;
  Element* e = &member;
  return s.route(spec) && s.route(e);
}

int take_member(CvStream& s, Context& member) {
  Element* e = &member;
  // e is not null, so the object is decoded in place; CV_NoElement or another class's type code
  // returns 0.
  return Element::route_decode(s, e);
}

int put_int(CvStream& s, CV_Specification id, int v) { return put_field(s, id, Element::allocate_int(v)); }
int put_int64(CvStream& s, CV_Specification id, int64_t v) { return put_field(s, id, Element::allocate_int64(v)); }
int put_string(CvStream& s, CV_Specification id, const string& v) {
  return put_field(s, id, Element::allocate_string(v));
}
int put_strings(CvStream& s, CV_Specification id, const Vector<string>& v) { return put_field(s, id, make_strings(v)); }
int put_ints(CvStream& s, CV_Specification id, const Vector<int>& v) { return put_field(s, id, make_ints(v)); }

Element* make_strings(const Vector<string>& v) {
  auto* a = new ArrayElement;
  for (int i = 0; i < v.size(); ++i) a->append(Element::allocate_string(const_cast<Vector<string>&>(v)[i]));
  return a;
}

int put_doubles(CvStream& s, CV_Specification id, const std::vector<double>& v) {
  return put_field(s, id, make_doubles(v));
}

Element* make_doubles(const std::vector<double>& v) {
  auto* a = new ArrayElement;
  for (double d : v) a->append(Element::allocate_float(d));
  return a;
}

Element* make_ints(const Vector<int>& v) {
  auto* a = new ArrayElement;
  for (int i = 0; i < v.size(); ++i) a->append(Element::allocate_int(const_cast<Vector<int>&>(v)[i]));
  return a;
}

// Any element with an integer conversion will do: a 64-bit value is clamped to int, while floats
// and strings return 0.
int take_int(Element* e, int& v) { return e ? e->to_int(v) : 0; }
int take_int64(Element* e, int64_t& v) { return e ? e->to_int64(v) : 0; }

int take_long(Element* e, long& v) {
  int64_t w = 0;
  if (!e || !e->to_int64(w)) return 0;
  v = static_cast<long>(w);
  return 1;
}

int take_string(Element* e, string& v) {
  // Compares the exact type, so a dotted decimal is refused although it derives from
  // StringElement.
  if (!e || e->type() != CV_StringType) return 0;
  e->to_string(v);
  return 1;
}

int take_strings(Element* e, Vector<string>& v) {
  if (!e || e->type() != CV_ArrayType) return 0;
  auto* a = static_cast<ArrayElement*>(e);
  // Collected aside so that a bad item leaves v as it was: an array of "a" and 7 returns 0 without
  // touching v. An empty array succeeds and empties v.
  Vector<string> out(0, 5);
  for (int i = 0; i < a->count(); ++i) {
    Element* item = a->at(i);
    if (!item || item->type() != CV_StringType) return 0;
    item->to_string(out[i]);
  }
  v = out;
  return 1;
}

int take_doubles(Element* e, std::vector<double>& v) {
  if (!e || e->type() != CV_ArrayType) return 0;
  auto* a = static_cast<ArrayElement*>(e);
  std::vector<double> got;
  got.reserve(static_cast<size_t>(a->count()));
  for (int i = 0; i < a->count(); ++i) {
    double d = 0;
    Element* item = a->at(i);
    // The type test is needed because integers also answer to_float; without it an array of 1.5
    // and integer 2 would be accepted.
    if (!item || item->type() != CV_FloatType || !item->to_float(d)) return 0;
    got.push_back(d);
  }
  v.swap(got);
  return 1;
}

int take_ints(Element* e, Vector<int>& v) {
  if (!e || e->type() != CV_ArrayType) return 0;
  auto* a = static_cast<ArrayElement*>(e);
  Vector<int> out(0, 5);
  for (int i = 0; i < a->count(); ++i) {
    int x = 0;
    // Unlike the double version, this goes by conversion rather than type, so 64-bit items are
    // accepted and clamped.
    if (!a->at(i) || !a->at(i)->to_int(x)) return 0;
    out[i] = x;
  }
  v = out;
  return 1;
}
