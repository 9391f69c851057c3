/*
 * Decodes contexts with a FieldView attached and checks that wanted fields reach the object while
 * the rest are consumed from the stream without being delivered. Two context classes are
 * registered under their own type codes, so Element::route_decode can create them: one logs the
 * fields inserted into it, the other counts how often it is constructed. The view is attached to
 * the decoder before decoding starts. Afterwards the tests look at the log, the nesting depth and
 * the stream position, and check that malformed values are refused even in fields the view leaves
 * out.
 */
#include "sdo/FieldView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdo/AttributedSet.h"
#include "sdo/Context.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "sdo/testing/WireBytes.h"

using namespace wire_bytes;

namespace {

// A class of the field-pair form that records each field it takes.
constexpr int kRecorderType = 230;
// A class the view does not know the form of: passing over one makes it.
constexpr int kOwnFormType = 231;

class Recorder : public Context {
 public:
  CV_Type sub_type() const override { return static_cast<CV_Type>(kRecorderType); }
  // The text is copied at once and the pointer is not kept, so the log does not depend on how long
  // the value lives.
  int do_insert(CV_Specification id, Element* value) override {
    string text = "<none>";
    if (value) value->to_string(text);
    got.push_back(std::to_string(id) + "=" + text.c_str());
    return 1;
  }
  std::vector<std::string> got;
};

// Counts constructions over the whole process, so a test must reset it before decoding.
int g_own_made = 0;
class OwnForm : public Context {
 public:
  OwnForm() { ++g_own_made; }
  CV_Type sub_type() const override { return static_cast<CV_Type>(kOwnFormType); }
};

// The registrars run during static initialisation, before any test, and tie each type code to a
// factory. Without them the decoder would have no class to create for codes 230 and 231.
const ContextRegistrar g_recorder(kRecorderType, [] { return static_cast<Context*>(new Recorder); });
const ContextRegistrar g_own(kOwnFormType, [] { return static_cast<Context*>(new OwnForm); });

// Wraps fields, given as identifier and value pairs, between a type code and the end mark;
// object(kRecorderType, "") is a valid object without fields.
std::string object(int type, const std::string& fields) { return ints({type}) + fields + ints({CV_SpecificationEnd}); }

// One field of every kind a peer sends, each under its own identifier.
std::string every_kind_of_field() {
  std::string long_text(5000, 'x');
  // After the items identifier come keys and objects in turn, with no identifiers between them:
  // "k1" and an object, then 5 and an empty object. The end is a special string in the place of a
  // key, not a count.
  std::string list = object(CV_ContextType, ints({CV_VarContextListOwner}) + int_elem(1) +
                                                ints({CV_VarContextListItems}) + str_elem("k1") +
                                                object(kRecorderType, ints({7}) + str_elem("in a list")) +
                                                int_elem(5) + object(kRecorderType, "") +
                                                str_elem(ENDOFCONTEXTLIST));
  // Here one key, "m1", is followed by two objects, and CV_NoElement ends the items.
  std::string set = object(CV_ContextType, ints({CV_VarAttributedListItems}) + str_elem("m1") +
                                               object(kRecorderType, "") + object(kRecorderType, ints({8}) + int_elem(1)) +
                                               ints({CV_NoElement}));
  // The wanted fields come first and last. 1014 is read correctly only if every value between them
  // was passed over to the exact word.
  return ints({1001}) + int_elem(11) +                                                   // wanted
         ints({1002}) + str_elem("left out") +                                           //
         ints({1003, CV_Integer64Type, 1, 2}) +                                          //
         ints({1004, CV_FloatType, 0x3ff00000, 0}) +                                     //
         ints({1005}) + str_elem(long_text) +                                            // past one block
         ints({1006, CV_DottedDecimalType}) + xstr("1.2.3") +                            //
         ints({1007, CV_NullType, 1008, CV_DefaultType, 1009, CV_NoElement}) +          //
         ints({1010, CV_ArrayType, 3}) + int_elem(1) + str_elem("a") +                   //
         ints({CV_ArrayType, 1}) + str_elem("nested") +                                  //
         ints({1011}) + list + ints({1012}) + set +                                      //
         ints({1013}) + object(kOwnFormType, ints({9}) + int_elem(2)) +                  //
         // Outside a list the ids of a list's items are plain fields.
         ints({1015}) + object(kRecorderType, ints({CV_VarContextListItems}) + int_elem(3) +
                                                  ints({CV_VarAttributedListItems}) + str_elem("plain")) +
         ints({1014}) + str_elem("kept");                                                // wanted
}

FieldView recorder_view() {
  FieldView v;
  // want() lists the identifiers to deliver for a class; fieldForm() names classes whose objects
  // are plain identifier and value pairs and can be passed over without being made. kOwnFormType
  // is in neither.
  v.want(kRecorderType, {1001, 1014}).fieldForm({kRecorderType});
  return v;
}

TEST(FieldViewTest, FieldsTheViewLeavesOutAreReadPastAndNotMade) {
  FieldView view = recorder_view();
  auto d = decoder(object(kRecorderType, every_kind_of_field()) + int_elem(99));
  // The stream is given only the address, so view has to outlive the decoding.
  d->view = &view;
  g_own_made = 0;
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*d, e));
  auto* r = dynamic_cast<Recorder*>(e);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ((std::vector<std::string>{"1001=11", "1014=kept"}), r->got);
  // Only the object of a form the view does not know was made (and let go).
  EXPECT_EQ(1, g_own_made);
  EXPECT_EQ(0, d->depth);
  release_element(e);
  int next = 0;
  ASSERT_TRUE(d->route(next));  // the stream stands right after the object
  // route(int) reads one bare word, which here is the type code of int_elem(99), not the 99.
  EXPECT_EQ(CV_IntegerType, next);
}

TEST(FieldViewTest, ClassesTheViewDoesNotNameAreReadWhole) {
  FieldView view;
  // The view names another class, with an empty list. Recorder is not mentioned, so no filter
  // applies and both its fields arrive.
  view.want(kOwnFormType, {});
  auto d = decoder(object(kRecorderType, ints({1001}) + int_elem(11) + ints({1002}) + str_elem("x")));
  d->view = &view;
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*d, e));
  EXPECT_EQ((std::vector<std::string>{"1001=11", "1002=x"}), dynamic_cast<Recorder*>(e)->got);
  release_element(e);
}

TEST(FieldViewTest, WhatTheDecoderRefusesIsRefusedWhenReadPast) {
  const unsigned too_long = NetStream::maxWireBytes() + 1;
  const int too_many = static_cast<int>(NetStream::maxWireCount()) + 1;
  std::string deep_arrays, deep_objects;
  // The <= makes maxDepth() + 1 levels, so the value passes the limit even before the Recorder
  // around it is counted.
  for (int i = 0; i <= CvStream::maxDepth(); ++i) deep_arrays += ints({CV_ArrayType, 1});
  deep_arrays += int_elem(0);
  std::string inner = int_elem(0);
  // Built from the inside out: each round puts the previous object into field 1002 of a new one, a
  // field the view leaves out.
  for (int i = 0; i <= CvStream::maxDepth(); ++i) inner = object(kRecorderType, ints({1002}) + inner);
  deep_objects = inner;
  struct Case {
    const char* name;
    std::string value;  // of the left-out field 1002
  } cases[] = {
      {"text beyond the bound", ints({CV_StringType, static_cast<int>(too_long)})},
      {"text with a zero", str_elem(std::string("a\0b", 3))},
      {"long text with a zero", str_elem(std::string(4096, 'x') + std::string(1, '\0') + "y")},
      {"negative count", ints({CV_ArrayType, -1})},
      {"count beyond the bound", ints({CV_ArrayType, too_many})},
      {"unknown type code", ints({219, 0})},
      {"arrays nested too deep", deep_arrays},
      {"objects nested too deep", deep_objects},
      {"list without its end", object(CV_ContextType, ints({CV_VarContextListItems}) + str_elem("k"))},
  };
  FieldView view = recorder_view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decoder(object(kRecorderType, ints({1002}) + c.value));
    d->view = &view;
    Element* e = nullptr;
    EXPECT_FALSE(Element::route_decode(*d, e));
    // The outer Recorder has a valid type code and fails only inside its field, yet no half-filled
    // object may be handed out.
    EXPECT_EQ(nullptr, e);
  }
}

// A record broken off anywhere is refused, whether read whole or past.
TEST(FieldViewTest, AnObjectBrokenOffAnywhereIsRefused) {
  std::string whole = object(kRecorderType, every_kind_of_field());
  FieldView view = recorder_view();
  // Wire items are whole four-byte units, so steps of 4 stop at each word boundary. The first cut
  // leaves an empty record, the last one drops only the closing end mark.
  for (size_t cut = 0; cut < whole.size(); cut += 4) {
    auto d = decoder(whole.substr(0, cut));
    d->view = &view;
    Element* e = nullptr;
    EXPECT_FALSE(Element::route_decode(*d, e)) << "cut at " << cut;
    EXPECT_EQ(nullptr, e);
  }
}

TEST(FieldViewTest, FieldsAreWantedByTheirIdentifiersOnly) {
  const FieldView::Fields f({40001, 40003, 40200});
  for (int id : {40001, 40003, 40200}) EXPECT_TRUE(f.wants(id)) << id;
  // Covers direct neighbours of the listed identifiers, gaps between them, and values far outside
  // their range, negative ones included.
  for (int id : {0, -1, 40000, 40002, 40004, 40199, 40201, 2147483647}) EXPECT_FALSE(f.wants(id)) << id;
  EXPECT_FALSE(FieldView::Fields(std::initializer_list<CV_Specification>{}).wants(0));
  FieldView v;
  // A second want() for the same class replaces the first list and does not add to it: 1 is no
  // longer wanted, 2 is.
  v.want(50, {1}).want(50, {2});
  ASSERT_NE(nullptr, v.of(50));
  EXPECT_FALSE(v.of(50)->wants(1));
  EXPECT_TRUE(v.of(50)->wants(2));
  // Null means the view does not name the class, which is different from a class named with an
  // empty list.
  EXPECT_EQ(nullptr, v.of(51));
}

}  // namespace
