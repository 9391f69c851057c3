// Helpers for the configuration model tests: records in memory, values
// filled field by field from a class's table, and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/ConfigContext.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"

namespace config_test {

// Encodes with f into memory and returns the whole record (mark included).
template <class F>
std::string encode_record(F f, unsigned route_flag = 0) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  s.routeFlag(route_flag);
  EXPECT_TRUE(f(s));
  EXPECT_TRUE(s.endofrecord(1));
  return buf->bytes();
}

// The record of one element (framed by its type code).
inline std::string encode_element(Element* e) {
  return encode_record([&](CvStream& s) { return s.route(e); });
}

// A decoding stream over the given record bytes.
inline std::unique_ptr<CvStream> decoder(const std::string& record) {
  std::unique_ptr<CvStream> s(new CvStream(new BufferFileDesc(record)));
  s->decode();
  return s;
}

// The record with its body cut to n bytes (the record mark says so).
inline std::string truncated(const std::string& record, size_t n) {
  std::string body = record.substr(4, n);
  unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((mark >> shift) & 0xff);
  return out + body;
}

// Gives every table field a value that differs from its default, derived
// from seed.
inline void fill_all(ConfigContext& c, int seed) {
  const FieldTable& t = c.values().table();
  for (int i = 0; i < t.size(); ++i) {
    const FieldSpec& f = t.at(i);
    int v = seed + i + 1;
    switch (f.kind) {
      case FieldKind::Int:
        c.set_int(f.id, static_cast<int>(f.int_default) + v);
        break;
      case FieldKind::Int64:
        c.set_int64(f.id, f.int_default + (int64_t{1} << 33) + v);
        break;
      case FieldKind::Double:
        c.set_double(f.id, f.double_default + v + 0.25);
        break;
      case FieldKind::String:
        c.set_string(f.id, string::format("%s-%d", f.name, v));
        break;
      case FieldKind::Strings: {
        Vector<string> list(0, 5);
        list.insert(string::format("a%d", v));
        list.insert(string::format("b%d", v));
        c.set_strings(f.id, list);
        break;
      }
      case FieldKind::Ints: {
        Vector<int> list(0, 5);
        list.insert(v);
        list.insert(-v);
        c.set_ints(f.id, list);
        break;
      }
    }
  }
}

// The identifiers whose table values differ between a and b.
inline std::vector<CV_Specification> differing_fields(const ConfigContext& a, const ConfigContext& b) {
  std::vector<CV_Specification> out;
  const FieldTable& t = a.values().table();
  for (int i = 0; i < t.size(); ++i) {
    CV_Specification id = t.at(i).id;
    if (!(a.values().text(id) == b.values().text(id))) out.push_back(id);
  }
  return out;
}

// The field identifiers of an object routed as an element, in order; the
// values are read as plain elements, so the object must carry no object
// lists. Empty when the record is malformed.
inline std::vector<CV_Specification> field_ids_of(const std::string& record) {
  std::vector<CV_Specification> ids;
  auto s = decoder(record);
  int code = 0;
  if (!s->route(code)) return {};
  for (;;) {
    int id = 0;
    if (!s->route(id)) return {};
    if (id == CV_SpecificationEnd) return ids;
    ids.push_back(id);
    Element* e = nullptr;
    if (!Element::route_decode(*s, e)) return {};
    release_element(e);
  }
}

}  // namespace config_test
