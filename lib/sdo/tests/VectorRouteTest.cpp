// Vector<T> on a record stream: the wire form, and what a decoding leaves
// behind when the record is short or hostile.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "sdo/testing/WireBytes.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "util/SimpleVector.h"

using namespace wire_bytes;

namespace {

std::string text(const string& s) {
  return s.c_str();
}

// count, increment 5, then the ints first, first + 1, ... (n of them).
std::string int_vector(int count, int first, int n) {
  std::string out = ints({count, 5});
  for (int i = 0; i < n; ++i) out += ints({first + i});
  return out;
}

}  // namespace

TEST(VectorRouteTest, VectorOfIntsTravelsAsCountIncrementAndElements) {
  Vector<int> v(0, 5);
  v.insert(7);
  v.insert(8);
  std::string bytes = encode_record([&](CvStream& s) { return s.route(v); });
  EXPECT_EQ(bytes, ints({2, 5, 7, 8}));

  Vector<int> got(4, 3);
  got.insert(1);
  auto d = decoder(bytes);
  ASSERT_TRUE(d->route(got));
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], 8);
  EXPECT_EQ(got.get_increment(), 5);
  EXPECT_EQ(got.capacity(), 2);
}

TEST(VectorRouteTest, DecodedCountDecidesWhatTheVectorHolds) {
  struct Case {
    const char* what;
    std::string body;
    int ok;
    int size;      // -1: the vector is as it was (1, 2, 3 with capacity 4)
    int capacity;  // -1: any capacity that holds size
  } cases[] = {
      {"count of -1", ints({-1, 5}), 0, -1, -1},
      {"count beyond the cap", ints({static_cast<int>(NetStream::maxWireCount()) + 1, 5}), 0, -1, -1},
      {"count missing", "", 0, -1, -1},
      {"count of 0 leaves no array", ints({0, 9}), 1, 0, 0},
      {"count of 0 without its increment", ints({0}), 0, 0, 0},
      {"fewer elements than the count", int_vector(3, 40, 2), 0, 2, -1},
      {"a large count and three elements", int_vector(5000, 40, 3), 0, 3, -1},
      {"elements past the first allocation, then the end", int_vector(3000, 40, 2000), 0, 2000, -1},
      {"increment missing", ints({2}), 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Vector<int> v(4, 5);
    for (int x : {1, 2, 3}) v.insert(x);
    auto d = decoder(c.body);
    EXPECT_EQ(d->route(v), c.ok);
    if (c.size < 0) {
      ASSERT_EQ(v.size(), 3);
      EXPECT_EQ(v.capacity(), 4);
      EXPECT_EQ(v[2], 3);
      continue;
    }
    ASSERT_EQ(v.size(), c.size);
    if (c.capacity >= 0) {
      EXPECT_EQ(v.capacity(), c.capacity);
    }
    EXPECT_GE(v.capacity(), v.size());
    for (int i = 0; i < c.size; ++i) ASSERT_EQ(v[i], 40 + i);
    // What is left is a sound vector: it grows, copies and indexes as any.
    int at = v.insert(42);
    EXPECT_EQ(at, c.size);
    v[v.size() + 10] = 43;
    Vector<int> copy(v);
    EXPECT_EQ(copy.size(), c.size + 12);
    EXPECT_EQ(copy[at], 42);
    EXPECT_EQ(copy[c.size + 11], 43);
  }
}

TEST(VectorRouteTest, TruncatedVectorOfStringsKeepsTheStringsRead) {
  std::string body = ints({2000, 5});
  for (int i = 0; i < 1500; ++i) body += xstr("s" + std::to_string(i));
  body += ints({100}) + "abc";  // a string shorter than its length
  Vector<string> v(0, 5);
  v.insert(string("old"));
  auto d = decoder(body);
  EXPECT_EQ(d->route(v), 0);
  ASSERT_EQ(v.size(), 1500);
  EXPECT_GE(v.capacity(), 1500);
  EXPECT_EQ(text(v[0]), "s0");
  EXPECT_EQ(text(v[1499]), "s1499");
  v.insert(string("after"));
  v[v.size()] = string("past");
  Vector<string> copy;
  copy = v;
  ASSERT_EQ(copy.size(), 1502);
  EXPECT_EQ(text(copy[1500]), "after");
  EXPECT_EQ(text(copy[1501]), "past");
}

TEST(VectorRouteTest, VectorOfElementsMakesFreshElements) {
  Element* items[] = {Element::allocate_int(-3), Element::allocate_string("two"), nullptr};
  Vector<Element*> out(0, 5);
  for (Element* e : items) out.insert(e);
  std::string bytes = encode_record([&](CvStream& s) { return s.route(out); });
  EXPECT_EQ(bytes, ints({3, 5, CV_IntegerType, -3, CV_StringType}) + xstr("two") + ints({CV_NoElement}));

  // A full decoding, then one of the same record cut short inside its second
  // element: the elements read are the caller's, the one cut short is freed.
  for (size_t cut : {bytes.size(), bytes.size() - 8}) {
    SCOPED_TRACE(cut);
    Vector<Element*> got(0, 5);
    auto d = decoder(bytes.substr(0, cut));
    int ok = d->route(got);
    EXPECT_EQ(ok, cut == bytes.size() ? 1 : 0);
    ASSERT_EQ(got.size(), ok ? 3 : 1);
    int v = 0;
    ASSERT_NE(got[0], nullptr);
    EXPECT_NE(got[0], items[0]);
    EXPECT_TRUE(got[0]->to_int(v));
    EXPECT_EQ(v, -3);
    if (ok) {
      string s;
      ASSERT_NE(got[1], nullptr);
      EXPECT_EQ(text(got[1]->to_string(s)), "two");
      EXPECT_EQ(got[2], nullptr);
    }
    for (int i = 0; i < got.size(); ++i) release_element(got[i]);
  }
  for (Element* e : items) release_element(e);
}

TEST(VectorRouteTest, VectorOfVectorsNestsEachVectorsOwnForm) {
  Vector<Vector<string>> out(0, 5);
  out[0].insert(string("a"));
  out[0].insert(string("bc"));
  out[1] = Vector<string>(0, 2);
  std::string bytes = encode_record([&](CvStream& s) { return s.route(out); });
  EXPECT_EQ(bytes, ints({2, 5, 2, 5}) + xstr("a") + xstr("bc") + ints({0, 2}));

  Vector<Vector<string>> got(0, 5);
  auto d = decoder(bytes);
  ASSERT_TRUE(d->route(got));
  ASSERT_EQ(got.size(), 2);
  ASSERT_EQ(got[0].size(), 2);
  EXPECT_EQ(text(got[0][1]), "bc");
  EXPECT_EQ(got[1].size(), 0);
  EXPECT_EQ(got[1].get_increment(), 2);

  // Cut inside the first nested vector: the outer vector lists nothing and
  // stays usable.
  Vector<Vector<string>> cut(0, 5);
  auto short_d = decoder(ints({2, 5, 2, 5}) + xstr("a"));
  EXPECT_EQ(short_d->route(cut), 0);
  EXPECT_EQ(cut.size(), 0);
  cut.insert(Vector<string>(0, 5));
  cut[0].insert(string("z"));
  EXPECT_EQ(text(cut[0][0]), "z");
}
