// DecodedValue reads one framed element as a field's value: a plain value
// (integer, 64-bit integer, float, text, dotted decimal, null, default) is
// decoded into storage held by the DecodedValue itself, so that a field costs
// no heap element; any other element (an array, an object) is made as
// Element::route_decode makes it and belongs to whoever it is handed to.
//
// The plain value lives as long as its DecodedValue; release_element leaves
// it alone (its deallocate does nothing), so it may be handed to an insert
// that releases what it is given, but never to anyone who keeps the pointer.
// Not thread-safe: one decoding thread uses it.
#pragma once

#include <variant>

#include "sdo/Element.h"

class CvStream;

class DecodedValue {
 public:
  DecodedValue() = default;
  DecodedValue(const DecodedValue&) = delete;
  DecodedValue& operator=(const DecodedValue&) = delete;

  // Reads the element's type code and body. Nonzero on success; element()
  // is then the value, or null for CV_NoElement. On failure nothing is held.
  int route(CvStream& s);
  // The value read: the held plain value, a heap element (the caller's to
  // hand on or release) or null.
  Element* element() const { return element_; }

 private:
  template <class E>
  struct Held final : E {
    void deallocate() override {}
  };
  std::variant<std::monostate, Held<IntElement>, Held<Int64Element>, Held<FloatElement>, Held<StringElement>,
               Held<DottedDecimalElement>, Held<NullElement>, Held<DefaultElement>>
      held_;
  Element* element_ = nullptr;
};
