// Test helpers for byte-exact wire tests: XDR ints and strings as bytes,
// framed elements, one encoded record without its mark, and a decoding
// stream over a record body.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"

namespace wire_bytes {

// Big-endian four-byte XDR ints.
inline std::string ints(std::initializer_list<int> vs) {
  std::string out;
  for (int v : vs) {
    unsigned u = static_cast<unsigned>(v);
    out += static_cast<char>(u >> 24);
    out += static_cast<char>(u >> 16);
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u);
  }
  return out;
}

// An XDR string: its length, then the bytes padded to four.
inline std::string xstr(const std::string& text) {
  std::string out = ints({static_cast<int>(text.size())}) + text;
  while (out.size() % 4) out += '\0';
  return out;
}

inline std::string str_elem(const std::string& text) { return ints({CV_StringType}) + xstr(text); }
inline std::string int_elem(int v) { return ints({CV_IntegerType, v}); }

// Encodes with f into memory; the bytes of one record without its mark.
template <class F>
std::string encode_record(F f) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  EXPECT_TRUE(f(s));
  EXPECT_TRUE(s.endofrecord(1));
  std::string bytes = buf->bytes();
  return bytes.size() >= 4 ? bytes.substr(4) : bytes;
}

// A decoding stream over body, given a last-fragment record mark.
inline std::unique_ptr<CvStream> decoder(const std::string& body) {
  unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
  auto s = std::make_unique<CvStream>(new BufferFileDesc(ints({static_cast<int>(mark)}) + body));
  s->decode();
  return s;
}

}  // namespace wire_bytes
