/*
 * Puts elements on the stream and takes them off. Encoding sends a type code and then lets the
 * element's own route write its body, while decoding goes to Element::route_decode, which reads
 * the code itself. The table at the end ties vector routing to these overloads during static
 * initialisation.
 */
#include "sdo/CvStream.h"

#include <climits>

#include "sdo/Element.h"
#include "util/SimpleVector.h"
#include "util/VectorRouting.h"

CvStream::~CvStream() = default;

int CvStream::route(Element*& e) {
  if (encoding()) {
    // The receiver builds its element from this code, so sub_type() decides which class is made
    // there. A null e sends -1 and no body.
    int code = e ? static_cast<int>(e->sub_type()) : static_cast<int>(CV_NoElement);
    if (!route(code)) return 0;
    return e ? e->route(*this) : 1;
  }
  if (decoding()) return Element::route_decode(*this, e);
  return 1;
}

int CvStream::route(Element& e) {
  // p is never null, so decoding always fills e in place and a received CV_NoElement fails.
  Element* p = &e;
  if (encoding()) return route(p);
  if (decoding()) return Element::route_decode(*this, p);
  return 1;
}

int CvStream::route(GenericVector& v) { return v.route(*this); }

int CvStream::route32(long& value) {
  switch (direction()) {
    case XDR_ENCODE: {
      // Out-of-range values are clamped: 3000000000 travels as 2147483647.
      int v = i64toi32(value);
      return xdr_int(stream, &v);
    }
    case XDR_DECODE: {
      int v = 0;
      if (!xdr_int(stream, &v)) return 0;
      value = v;
      return 1;
    }
    default:
      return 1;
  }
}

int i64toi32(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

namespace {
// What SimpleVector's route does on a stream (util/VectorRouting.h).
constexpr VectorRouting kVectorRouting = {
    [](CvStream& s, int& v) { return s.route(v); },
    [](CvStream& s, unsigned int& v) { return s.route(v); },
    [](CvStream& s, string& v) { return s.route(v); },
    [](CvStream& s, Element*& v) { return s.route(v); },
    [](CvStream& s, int& v) { return s.route(v); },
    [](CvStream& s) { return s.decoding(); },
    [] { return NetStream::maxWireCount(); },
};
// Every program that makes a stream links this file (the stream's vtable
// lives here), so vectors are routable before main runs.
[[maybe_unused]] const bool g_vector_routing_installed = (install_vector_routing(&kVectorRouting), true);
}  // namespace
