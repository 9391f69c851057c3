/*
 * Implements the plain value elements, the owning array and the decoding half of the element
 * framing. route_decode reads a type code and either fills the element it was given or passes the
 * code to route_decode_new, which allocates by code and calls the new element's route. Arrays call
 * route_decode for each item, so nesting recurses, and the stream's depth counter bounds it.
 */
#include "sdo/Element.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "sdo/Context.h"
#include "sdo/CvStream.h"

string& IntElement::to_string(string& s) {
  s = string(value);
  return s;
}
int IntElement::route(CvStream& s) { return s.route(value); }

string& Int64Element::to_string(string& s) {
  s = string(static_cast<long long>(value));
  return s;
}
int Int64Element::to_int(int& v) {
  // Clamps instead of failing, so 5000000000 reads as 2147483647 with a return of 1.
  v = i64toi32(value);
  return 1;
}
int Int64Element::route(CvStream& s) { return s.route(value); }

string& FloatElement::to_string(string& s) {
  // %g keeps six significant digits: 1234567.0 becomes 1.23457e+06.
  s = string::format("%g", value);
  return s;
}
int FloatElement::route(CvStream& s) { return s.route(value); }

int StringElement::route(CvStream& s) { return s.route(value); }

ArrayElement::~ArrayElement() { clear(); }

void ArrayElement::clear() {
  for (int i = 0; i < count_; ++i) release_element(items_[i]);
  delete[] items_;
  // Resetting the pointer and both counters lets the array be filled again and makes a second
  // clear harmless.
  items_ = nullptr;
  count_ = cap_ = 0;
}

void ArrayElement::append(Element* e) {
  if (count_ == cap_) {
    // Capacity runs 4, 8, 16, so ten appends move 4 + 8 = 12 pointers in all.
    int cap = cap_ ? cap_ * 2 : 4;
    auto** fresh = new Element*[cap];
    for (int i = 0; i < count_; ++i) fresh[i] = items_[i];
    delete[] items_;
    items_ = fresh;
    cap_ = cap;
  }
  items_[count_++] = e;
}

Element* ArrayElement::copy() {
  auto* out = new ArrayElement;
  // Null items are kept as nulls, so positions in the copy match the original.
  for (int i = 0; i < count_; ++i) out->append(items_[i] ? items_[i]->copy() : nullptr);
  return out;
}

int ArrayElement::route(CvStream& s) {
  if (s.encoding()) {
    int n = count_;
    if (!s.route(n)) return 0;
    for (int i = 0; i < count_; ++i)
      if (!s.route(items_[i])) return 0;
    return 1;
  }
  if (!s.decoding()) return 1;
  int n = 0;
  // The count is checked before clear(), so a refused count keeps the old items. Once past clear()
  // they are gone, and a later failure leaves the items read so far.
  if (!s.route(n) || n < 0 || static_cast<unsigned>(n) > NetStream::maxWireCount()) return 0;
  clear();
  // An array costs a peer 8 bytes a level, so it shares the objects' depth
  // bound: otherwise a nest of arrays exhausts the decoding thread's stack.
  if (s.depth >= CvStream::maxDepth()) return 0;
  // Nothing returns between here and the decrement, so the depth is restored on failure too. With
  // a limit of 64, the 65th array inside one another is refused.
  ++s.depth;
  int ok = 1;
  for (int i = 0; i < n && ok; ++i) {
    // Starting from null makes route_decode allocate a new element. A CV_NoElement item succeeds
    // and is appended as null, so it still counts.
    Element* e = nullptr;
    ok = Element::route_decode(s, e);
    if (ok) append(e);
  }
  --s.depth;
  return ok;
}

Element* Element::allocate_int(int v) { return new IntElement(v); }
Element* Element::allocate_int64(int64_t v) { return new Int64Element(v); }
Element* Element::allocate_float(double v) { return new FloatElement(v); }
Element* Element::allocate_string(const string& s) { return new StringElement(s); }
Element* Element::allocate_string(const char* s) { return new StringElement(string(s)); }
Element* Element::allocate_null() { return new NullElement; }
Element* Element::allocate_default() { return new DefaultElement; }
Element* Element::allocate_dotted_decimal(const char* t) { return new DottedDecimalElement(string(t)); }

Element* Element::allocate_array(Element** elems, int count) {
  auto* a = new ArrayElement;
  // Only the elements change owner; the elems array itself stays with the caller.
  for (int i = 0; i < count; ++i) a->append(elems[i]);
  return a;
}

Element* Element::allocate_element(int type) {
  switch (type) {
    case CV_IntegerType: return new IntElement;
    case CV_Integer64Type: return new Int64Element;
    case CV_FloatType: return new FloatElement;
    case CV_StringType: return new StringElement;
    case CV_NullType: return new NullElement;
    case CV_DefaultType: return new DefaultElement;
    case CV_ArrayType: return new ArrayElement;
    case CV_DottedDecimalType: return new DottedDecimalElement;
    default: return Context::allocate_context(type);
  }
}

int Element::route_decode(CvStream& s, Element*& e) {
  int code = 0;
  if (!s.route(code)) return 0;
  if (code == CV_NoElement) return e == nullptr;  // nothing to decode into
  if (e) {
    // Either of the element's codes is accepted, because encoding sends sub_type(), which may
    // differ from type(). After a mismatch the code has already been consumed from the stream.
    if (e->sub_type() != code && e->type() != code) return 0;
    return e->route(s);
  }
  Element* fresh = route_decode_new(s, code);
  if (!fresh) return 0;
  e = fresh;
  return 1;
}

Element* Element::route_decode_new(CvStream& s, int code) {
  Element* fresh = allocate_element(code);
  if (!fresh) return nullptr;
  if (!fresh->route(s)) {
    release_element(fresh);
    return nullptr;
  }
  return fresh;
}
