#include "sdo/DecodedValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/testing/WireBytes.h"

using namespace wire_bytes;

namespace {

// A context that keeps a copy of each field's text and counts its inserts.
class Fields : public Context {
 public:
  int do_insert(CV_Specification id, Element* value) override {
    string text = "<none>";
    if (value) value->to_string(text);
    got.push_back(std::to_string(id) + "=" + text.c_str() + "/" + std::to_string(value ? value->type() : -1));
    return 1;
  }
  std::vector<std::string> got;
};

TEST(DecodedValueTest, EveryKindOfValueReadsAsOnTheWire) {
  struct Case {
    const char* name;
    std::string bytes;
    int type;  // -1: no element
    std::string text;
  };
  const Case cases[] = {
      {"integer", int_elem(-7), CV_IntegerType, "-7"},
      {"64-bit integer", ints({CV_Integer64Type, 1, 2}), CV_Integer64Type, "4294967298"},
      {"text", str_elem("held"), CV_StringType, "held"},
      {"dotted decimal", ints({CV_DottedDecimalType}) + xstr("1.2.3"), CV_DottedDecimalType, "1.2.3"},
      {"null", ints({CV_NullType}), CV_NullType, ""},
      {"default", ints({CV_DefaultType}), CV_DefaultType, ""},
      {"no element", ints({CV_NoElement}), -1, ""},
      {"array", ints({CV_ArrayType, 1}) + int_elem(4), CV_ArrayType, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decoder(c.bytes + int_elem(99));
    DecodedValue v;
    ASSERT_TRUE(v.route(*d));
    Element* e = v.element();
    if (c.type < 0) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->type(), c.type);
      string text;
      e->to_string(text);
      EXPECT_EQ(std::string(text.c_str()), c.text);
      // A copy outlives the decoded value; releasing the value is harmless
      // for a held one and frees a made one.
      Element* kept = e->copy();
      release_element(e);
      if (kept != e) release_element(kept);
    }
    // The stream is left at the next element, and the value is read again
    // into the same storage.
    ASSERT_TRUE(v.route(*d));
    int next = 0;
    ASSERT_NE(v.element(), nullptr);
    EXPECT_TRUE(v.element()->to_int(next));
    EXPECT_EQ(next, 99);
  }
}

TEST(DecodedValueTest, MalformedInputFailsAndHoldsNothing) {
  const std::pair<const char*, std::string> cases[] = {
      {"unknown code", ints({4321, 1})},
      {"cut text", ints({CV_StringType, 40}) + "ab"},
      {"cut integer", ints({CV_IntegerType})},
      {"cut array", ints({CV_ArrayType, 3}) + int_elem(1)},
      {"no code", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto d = decoder(bytes);
    DecodedValue v;
    EXPECT_FALSE(v.route(*d));
    EXPECT_EQ(v.element(), nullptr);
  }
}

// A context's fields are read through held values: each insert sees the
// value, and a context nested as a field is made on the heap.
TEST(DecodedValueTest, ContextFieldsTakeHeldValues) {
  std::string body = ints({7001}) + int_elem(5) + ints({7002}) + str_elem("abc") + ints({7003}) +
                     ints({CV_ContextType, 8001}) + int_elem(1) + ints({CV_SpecificationEnd}) +
                     ints({CV_SpecificationEnd});
  auto d = decoder(body);
  Fields f;
  ASSERT_TRUE(f.route(*d));
  ASSERT_EQ(f.got.size(), 3u);
  EXPECT_EQ(f.got[0], "7001=5/" + std::to_string(CV_IntegerType));
  EXPECT_EQ(f.got[1], "7002=abc/" + std::to_string(CV_StringType));
  EXPECT_EQ(f.got[2], "7003=/" + std::to_string(CV_ContextType));
}

}  // namespace
