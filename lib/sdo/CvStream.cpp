#include "sdo/CvStream.h"

#include <climits>

#include "sdo/Element.h"
#include "util/SimpleVector.h"

CvStream::~CvStream() = default;

int CvStream::route(Element*& e) {
  if (encoding()) {
    int code = e ? static_cast<int>(e->sub_type()) : static_cast<int>(CV_NoElement);
    if (!route(code)) return 0;
    return e ? e->route(*this) : 1;
  }
  if (decoding()) return Element::route_decode(*this, e);
  return 1;
}

int CvStream::route(Element& e) {
  Element* p = &e;
  if (encoding()) return route(p);
  if (decoding()) return Element::route_decode(*this, p);
  return 1;
}

int CvStream::route(GenericVector& v) { return v.route(*this); }

int CvStream::route32(long& value) {
  switch (direction()) {
    case XDR_ENCODE: {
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

int vector_route_item(CvStream& s, int& v) { return s.route(v); }
int vector_route_item(CvStream& s, unsigned int& v) { return s.route(v); }
int vector_route_item(CvStream& s, string& v) { return s.route(v); }
int vector_route_item(CvStream& s, Element*& v) { return s.route(v); }
int vector_route_item(CvStream& s, GenericVector& v) { return v.route(s); }
int vector_route_int(CvStream& s, int& v) { return s.route(v); }
bool vector_route_decoding(CvStream& s) { return s.decoding(); }
unsigned vector_route_max_count() { return NetStream::maxWireCount(); }
