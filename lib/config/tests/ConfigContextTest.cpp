/*
 * Sends filled configuration objects through the stream encoding and back, and checks that nothing
 * is lost, that a cut record is refused and that a refused record leaves its target as it was. One
 * table of model classes drives the round trip and the truncation test: it builds each object, the
 * record helpers encode and decode it, and the field tables are compared. Two further tests use
 * CvClass alone, for values of the wrong kind and for access by field identifier.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "config/ConfigContext.h"
#include "config/CvAdapter.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvMCluster.h"
#include "config/CvMachineGroup.h"
#include "config/CvResourceReq.h"
#include "config/CvRunclass.h"
#include "config/CvRunpolicy.h"
#include "config/SchedulerRegistration.h"
#include "config/tests/ConfigTestSupport.h"
#include "sdo/FieldRoute.h"
#include "thread/FileDesc.h"

using namespace config_test;

namespace {
// One class of the model: how to make a filled object and what else to
// compare beyond the table values.
struct ModelClass {
  // Also the expected type_name() of the decoded object, so it has to match the class exactly and
  // is more than a label for messages.
  const char* what;
  std::function<ConfigContext*()> make_filled;
  // Null when the table values are all there is to compare. Otherwise it gets the sent object
  // first and the decoded one second, and may cast both to the class that make_filled builds.
  std::function<void(ConfigContext&, ConfigContext&)> compare_more;
};

// Walks both lists in step, each with its own cursor. The sizes are compared first because the
// loop ends with the shorter list and would not notice extra entries in the other.
void same_requests(ContextList<CvResourceReq>& a, ContextList<CvResourceReq>& b) {
  ASSERT_EQ(a.size(), b.size());
  ContextList<CvResourceReq>::cursor_t ca = nullptr, cb = nullptr;
  for (CvResourceReq *x = a.next(ca), *y = b.next(cb); x && y; x = a.next(ca), y = b.next(cb)) {
    EXPECT_TRUE(x->resourceName() == y->resourceName());
    EXPECT_EQ(x->amount(), y->amount());
  }
}

// The builders are functions, so every test gets a fresh object that it must release itself. Each
// class has its own seed for fill_all, from 1 to 9.
std::vector<ModelClass> model_classes() {
  return {
      {"CvCluster",
       [] {
         auto* c = new CvCluster;
         c->setMyName("cv_cluster");
         fill_all(*c, 1);
         return c;
       },
       nullptr},
      {"CvMCluster",
       [] {
         auto* c = new CvMCluster;
         c->setMyName("east");
         fill_all(*c, 2);
         return c;
       },
       nullptr},
      {"CvClass",
       [] {
         auto* c = new CvClass;
         c->setMyName("batch");
         fill_all(*c, 3);
         ContextList<CvResourceReq>::cursor_t cur = nullptr;
         c->defaultResources().insert_last(new CvResourceReq("ConsumableCpus", 2), cur);
         // 2 to the power of 34 does not fit in 32 bits: an amount narrowed on the way would come
         // back as 0.
         c->defaultResources().insert_last(new CvResourceReq("ConsumableMemory", int64_t{1} << 34), cur);
         c->defaultNodeResources().insert_last(new CvResourceReq("RDMA", 1), cur);
         return c;
       },
       [](ConfigContext& a, ConfigContext& b) {
         auto& x = static_cast<CvClass&>(a);
         auto& y = static_cast<CvClass&>(b);
         same_requests(x.defaultResources(), y.defaultResources());
         same_requests(x.defaultNodeResources(), y.defaultNodeResources());
       }},
      {"CvAdapter",
       [] {
         auto* c = new CvAdapter;
         c->setMyName("ib0");
         fill_all(*c, 4);
         return c;
       },
       nullptr},
      {"CvResourceReq",
       [] {
         auto* c = new CvResourceReq("ConsumableCpus", 4, 2);
         fill_all(*c, 5);
         return c;
       },
       nullptr},
      {"SchedulerRegistration",
       [] {
         auto* c = new SchedulerRegistration;
         c->set_scheduler_id("ext_sched");
         fill_all(*c, 6);
         return c;
       },
       nullptr},
      {"CvMachineGroup",
       [] {
         auto* c = new CvMachineGroup;
         c->setMyName("rack7");
         fill_all(*c, 7);
         return c;
       },
       nullptr},
      {"CvRunclass",
       [] {
         auto* c = new CvRunclass("batch", 4);
         fill_all(*c, 8);
         return c;
       },
       nullptr},
      {"CvRunpolicy",
       [] {
         auto* c = new CvRunpolicy;
         c->setMyName("node1");
         fill_all(*c, 9);
         for (const char* n : {"batch", "short"}) {
           // This Ref ends with each pass of the loop, while the comparison later reads the run
           // classes through the policy, so the policy's list has to keep them alive by itself.
           auto rc = Ref<CvRunclass>(new CvRunclass(n, 2), "test");
           rc->setFlag(CvRunclass::RunclassDrain);
           rc->append_running_step(string("node1.7.0"));
           c->append_runclass_list(rc.get());
         }
         return c;
       },
       [](ConfigContext& a, ConfigContext& b) {
         auto& x = static_cast<CvRunpolicy&>(a);
         auto& y = static_cast<CvRunpolicy&>(b);
         ASSERT_EQ(y.runclassCount(), x.runclassCount());
         // Run classes are matched by name, so their order in the list is not compared. The link
         // back to the policy must point at the decoded object y, not at the one that was sent.
         for (CvRunclass* rc : x.runclasses()) {
           CvRunclass* got = y.get_runclass(rc->className());
           ASSERT_NE(got, nullptr) << rc->className().c_str();
           EXPECT_TRUE(differing_fields(*rc, *got).empty());
           EXPECT_EQ(got->get_runpolicy(), &y);
         }
       }},
  };
}
}  // namespace

TEST(ConfigContextTest, EveryClassRoundTripsThroughMemoryAndASocketPairWithEveryFieldSet) {
  for (const ModelClass& mc : model_classes()) {
    ConfigContext* sent = mc.make_filled();
    std::string record = encode_element(sent);

    auto s = decoder(record);
    // A null pointer leaves it to the decoder to create the object from the type code in the
    // record. The caller then owns the result and releases it.
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*s, e)) << mc.what;
    auto* got = dynamic_cast<ConfigContext*>(e);
    ASSERT_NE(got, nullptr) << mc.what;
    EXPECT_STREQ(got->type_name(), mc.what);
    EXPECT_TRUE(got->getMyName() == sent->getMyName()) << mc.what;
    EXPECT_TRUE(differing_fields(*sent, *got).empty()) << mc.what;
    if (mc.compare_more) mc.compare_more(*sent, *got);
    release_element(e);

    // The second pass repeats the trip over real descriptors, one stream for each end of the pair.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    CvStream out(new FileDesc(sv[0]));
    CvStream in(new FileDesc(sv[1]));
    out.encode();
    in.decode();
    Element* body = sent;
    // Writer and reader share this thread, so the record must be ended and sent before the decode
    // below starts; otherwise the read would wait for data that can no longer come.
    ASSERT_TRUE(out.route(body) && out.endofrecord(1)) << mc.what;
    Element* received = nullptr;
    ASSERT_TRUE(Element::route_decode(in, received)) << mc.what;
    auto* r = dynamic_cast<ConfigContext*>(received);
    EXPECT_TRUE(differing_fields(*sent, *r).empty()) << mc.what;
    if (mc.compare_more) mc.compare_more(*sent, *r);
    release_element(received);
    release_element(sent);
  }
}

TEST(ConfigContextTest, EveryClassRefusesEachTruncationOfItsRecord) {
  for (const ModelClass& mc : model_classes()) {
    ConfigContext* sent = mc.make_filled();
    std::string record = encode_element(sent);
    release_element(sent);
    // The first 4 bytes of a record are its mark, so n runs over each body length short of the
    // full one: a record of 24 bytes is cut to 0 up to 19 body bytes. truncated() writes a
    // matching mark, so the decoder meets a well-formed record whose content ends too early.
    for (size_t n = 0; n + 4 < record.size(); ++n) {
      auto s = decoder(truncated(record, n));
      Element* e = nullptr;
      EXPECT_FALSE(Element::route_decode(*s, e)) << mc.what << " cut at " << n;
      // A refused record must not hand out a half-filled object, which nobody here would release.
      EXPECT_EQ(e, nullptr);
    }
  }
}

TEST(ConfigContextTest, AValueOfTheWrongKindRefusesTheWholeObject) {
  struct Case {
    const char* what;
    std::function<Element*()> value;
  } cases[] = {
      {"string for an int", [] { return Element::allocate_string("12"); }},
      {"float for an int", [] { return Element::allocate_float(1.0); }},
      {"int beyond the int range", [] { return Element::allocate_int64(int64_t{1} << 40); }},
      {"array for an int", [] { return make_ints(Vector<int>(0, 5)); }},
      {"no element", [] { return static_cast<Element*>(nullptr); }},
  };
  for (const auto& c : cases) {
    // Builds the record by hand: type code, name field, nice field with the value under test, then
    // 0 as the end of the fields. The valid name comes before the bad value, so a decoder that
    // applied fields as they arrive would already have renamed the object to "bad".
    std::string record = encode_record([&](CvStream& s) {
      int code = CV_ClassType, name_id = CV_VarClassName, nice = CV_VarClassNice, end = 0;
      Element* n = Element::allocate_string("bad");
      Element* v = c.value();
      int ok = s.route(code) && s.route(name_id) && s.route(n) && s.route(nice) && s.route(v) && s.route(end);
      release_element(n);
      release_element(v);
      return ok;
    });
    CvClass known;
    known.setMyName("good");
    known.set_int(CV_VarClassNice, 9);
    auto s = decoder(record);
    // A pointer that is not null asks for decoding into the existing object. It lives on the
    // stack, so it is not released afterwards.
    Element* into = &known;
    EXPECT_FALSE(Element::route_decode(*s, into)) << c.what;
    EXPECT_STREQ(known.getMyName().c_str(), "good") << c.what << ": nothing was applied";
    EXPECT_EQ(known.get_nice(), 9) << c.what;
  }
}

TEST(ConfigContextTest, TypedAccessByIdentifierAnswersTheKindsZeroForOtherFields) {
  CvClass c;
  // The setters answer 1 for a changed value, 0 when the field already holds it, and -1 when no
  // field of that kind has the identifier.
  EXPECT_EQ(c.set_int(CV_VarClassNice, 3), 1);
  EXPECT_EQ(c.set_int(CV_VarClassNice, 3), 0);
  EXPECT_EQ(c.set_int(CV_VarClassWallClockHardLimit, 3), -1) << "an int64 field is no int field";
  EXPECT_EQ(c.set_string(99999, "x"), -1);
  EXPECT_EQ(c.get_int64(CV_VarClassNice), 0);
  EXPECT_STREQ(c.get_string(CV_VarClassNice).c_str(), "");
  // Here -1 is the field's untouched value, not an error code: the set_int of 3 refused above must
  // not have reached it.
  EXPECT_EQ(c.get_int64(CV_VarClassWallClockHardLimit), -1);
  // fetch() gives the value as an element that the caller has to release, or null for an unknown
  // identifier.
  Element* e = c.fetch(CV_VarClassNice);
  int v = 0;
  ASSERT_TRUE(e && e->to_int(v));
  EXPECT_EQ(v, 3);
  release_element(e);
  EXPECT_EQ(c.fetch(99999), nullptr);
}
