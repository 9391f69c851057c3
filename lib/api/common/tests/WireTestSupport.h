// Test helpers for the command, reply, event and update objects: records in
// memory and over a socket pair, live-object counting for leak checks, and
// stand-in model objects (job, step, machine) for the events that carry them.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "thread/FileDesc.h"

namespace wire {

// Objects of the counted test classes alive now.
inline int& live() {
  static int n = 0;
  return n;
}

// T with a live count, for leak checks of decoders.
template <class T>
class Counted : public T {
 public:
  template <class... A>
  explicit Counted(A... a) : T(a...) {
    ++live();
  }
  ~Counted() override { --live(); }
};

constexpr CV_Specification kFakeName = 999001;

// A stand-in for a model object of type code Code, with one name field.
template <int Code>
class Fake : public Context {
 public:
  Fake() { ++live(); }
  explicit Fake(const char* n) : name(n) { ++live(); }
  ~Fake() override { --live(); }
  CV_Type sub_type() const override { return static_cast<CV_Type>(Code); }
  int encode(CvStream& s) override { return put_string(s, kFakeName, name); }
  int do_insert(CV_Specification id, Element* e) override {
    return id == kFakeName ? take_string(e, name) : 1;
  }
  static Context* make() { return new Fake; }
  string name;
};
using FakeMachine = Fake<CV_MachineType>;

// The bytes of one record holding e framed (record mark included).
inline std::string record_of(Element* e) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  EXPECT_TRUE(s.route(e));
  EXPECT_TRUE(s.endofrecord(1));
  return buf->bytes();
}

// The bytes of one record written by f (record mark included).
inline std::string record_by(const std::function<int(CvStream&)>& f) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  EXPECT_TRUE(f(s));
  EXPECT_TRUE(s.endofrecord(1));
  return buf->bytes();
}

// A decoding stream over bytes.
inline std::unique_ptr<CvStream> reader(const std::string& bytes) {
  auto s = std::make_unique<CvStream>(new BufferFileDesc(bytes));
  s->decode();
  return s;
}

// The record body cut after n bytes, as a complete last fragment.
inline std::string truncated(const std::string& record, size_t n) {
  std::string body = record.substr(4, n);
  unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((mark >> shift) & 0xff);
  return out + body;
}

// One XDR int as bytes.
inline std::string xdr_int(int v) {
  unsigned u = static_cast<unsigned>(v);
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((u >> shift) & 0xff);
  return out;
}

// A fresh object decoded from bytes (null when decoding failed).
inline Element* decode_fresh(const std::string& bytes) {
  auto s = reader(bytes);
  Element* e = nullptr;
  if (!Element::route_decode(*s, e)) return nullptr;
  return e;
}

// Sends e over a socket pair and decodes what arrives into `into` (a fresh
// object of the type the stream names when into is null); null on failure.
inline Element* through_socketpair(Element* e, Element* into = nullptr) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  CvStream out(new FileDesc(sv[0]));
  CvStream in(new FileDesc(sv[1]));
  out.encode();
  in.decode();
  if (!out.route(e) || !out.endofrecord(1)) return nullptr;
  Element* got = into;
  if (!Element::route_decode(in, got)) return nullptr;
  return got;
}

// Decodes bytes into `into` (a fresh object when null); null on failure.
inline Element* decode_into(const std::string& bytes, Element* into) {
  auto s = reader(bytes);
  Element* e = into;
  if (!Element::route_decode(*s, e)) return nullptr;
  return e;
}

// Releases an element that nobody else holds.
struct Release {
  void operator()(Element* e) const { release_element(e); }
};
using Held = std::unique_ptr<Element, Release>;

}  // namespace wire
