/*
 * Reads a type code, then either builds the matching plain value inside held_ or has
 * Element::route_decode_new make a heap element.
 */
#include "sdo/DecodedValue.h"

#include "sdo/CvStream.h"

int DecodedValue::route(CvStream& s) {
  // Ends the life of the previous plain value, so pointers from an earlier element() become
  // invalid. A previous heap element is merely forgotten here, not released.
  held_.emplace<std::monostate>();
  element_ = nullptr;
  int code = 0;
  if (!s.route(code)) return 0;
  if (code == CV_NoElement) return 1;
  Element* e = nullptr;
  switch (code) {
    case CV_IntegerType: e = &held_.emplace<Held<IntElement>>(); break;
    case CV_Integer64Type: e = &held_.emplace<Held<Int64Element>>(); break;
    case CV_FloatType: e = &held_.emplace<Held<FloatElement>>(); break;
    case CV_StringType: e = &held_.emplace<Held<StringElement>>(); break;
    case CV_DottedDecimalType: e = &held_.emplace<Held<DottedDecimalElement>>(); break;
    case CV_NullType: e = &held_.emplace<Held<NullElement>>(); break;
    case CV_DefaultType: e = &held_.emplace<Held<DefaultElement>>(); break;
    default:
      element_ = Element::route_decode_new(s, code);
      return element_ != nullptr;
  }
  if (!e->route(s)) {
    held_.emplace<std::monostate>();
    return 0;
  }
  element_ = e;
  return 1;
}
