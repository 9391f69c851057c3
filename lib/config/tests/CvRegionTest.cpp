/*
 * Checks a region record as it is parsed from a configuration stanza, carried over the wire, read
 * and changed under its lock, and held in a cluster's list. The getters for strings and lists fill
 * a variable of the caller, so the tests declare one, call and then compare. References are part
 * of what is tested: fromStanza and the cluster's lookups hand one to the caller, and the tests
 * take it over with Ref::adopt so that it is given back and the counts stay exact.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvKeywordStanza.h"
#include "config/CvRegion.h"
#include "config/tests/ConfigTestSupport.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

using namespace config_test;

namespace {

// Converts to standard types so that a whole list can be compared in one expectation. The cast
// serves to index the const list; nothing is changed.
std::vector<std::string> names_of(const Vector<string>& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.size(); ++i) out.push_back(const_cast<Vector<string>&>(v)[i].c_str());
  return out;
}

// The inverse of names_of; it keeps order and duplicates.
Vector<string> list_of(const std::vector<std::string>& names) {
  Vector<string> v(0, 5);
  for (const std::string& n : names) v.insert(string(n.c_str()));
  return v;
}

// Builds the region through its setters, so their rules apply: an interval and retry count of 0
// are stored as 30 and 2.
Ref<CvRegion> make_region(const char* name, const std::vector<std::string>& managers, const char* active,
                          int interval, int retries) {
  Ref<CvRegion> r(new CvRegion, "test");
  r->set_name(string(name));
  r->set_region_mgr_list(list_of(managers));
  r->set_activeRegMgr(string(active));
  r->set_adapterHeartbeatInterval(interval);
  r->set_adapterHeartbeatRetries(retries);
  return r;
}

// Decodes one framed element of record; null when the decoding failed.
Element* decode_one(const std::string& record) {
  // A non-null result belongs to the caller, who must release it or hold it in a Ref.
  auto s = decoder(record);
  Element* e = nullptr;
  if (!Element::route_decode(*s, e)) return nullptr;
  return e;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after the start of a match, so overlapping matches count too:
  // "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(CvRegionTest, ParseRegionMgrListSplitsOnBlanksAndCommasAndDropsEmptyNames) {
  // A run of blanks, tabs and commas acts as one separator, and none at either end adds a name: "
  // rm1 ,, rm2\trm3," gives three names. Null is accepted and gives an empty list, as does a text
  // of separators alone. Repeated names are kept.
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {" ,\t, ", {}},
      {"rm1", {"rm1"}},
      {"rm1 rm2", {"rm1", "rm2"}},
      {"rm1,rm2", {"rm1", "rm2"}},
      {"  rm1 ,, rm2\trm3,", {"rm1", "rm2", "rm3"}},
      {",rm1", {"rm1"}},
      {"rm2 rm1 rm2", {"rm2", "rm1", "rm2"}},  // order kept as written
  };
  // A null text is replaced in the message, since a null character pointer must not be streamed.
  for (const auto& c : cases)
    EXPECT_EQ(names_of(CvRegion::parseRegionMgrList(c.text)), c.names) << (c.text ? c.text : "(null)");
}

TEST(CvRegionTest, FromStanzaTakesTheNameAndManagerListAndNothingElse) {
  struct Case {
    const char* list;  // null: the stanza has no region_mgr_list
    std::vector<std::string> managers;
  } cases[] = {{"rm1, rm2 rm3", {"rm1", "rm2", "rm3"}}, {nullptr, {}}, {"", {}}};
  for (const auto& c : cases) {
    Ref<CvKeywordStanza> stanza(new CvKeywordStanza(CV_RegionType), "test");
    stanza->setMyName(string("east"));
    if (c.list) stanza->set_keyword("region_mgr_list", c.list);
    // A keyword that a region does not use must not disturb the result.
    stanza->set_keyword("other", "x");
    auto r = Ref<CvRegion>::adopt(CvRegion::fromStanza(*stanza), "test");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->display_ref(), 1) << "the caller owns one reference";
    // Starts as "unset" so that the empty string expected below proves that the getter wrote to
    // it.
    string name, active("unset");
    r->get_name(name);
    r->get_activeRegMgr(active);
    Vector<string> managers;
    r->get_region_mgr_list(managers);
    EXPECT_EQ(name, string("east"));
    EXPECT_EQ(names_of(managers), c.managers) << (c.list ? c.list : "(none)");
    EXPECT_EQ(active, string(""));
    // These stay 0 although the setters would have turned 0 into 30 and 2: a region made from a
    // stanza does not pass through them.
    EXPECT_EQ(r->get_adapterHeartbeatInterval(), 0);
    EXPECT_EQ(r->get_adapterHeartbeatRetries(), 0);
  }
}

TEST(CvRegionTest, WireRoundTripMakesARegionOfTheRegionTypeCode) {
  struct Case {
    const char* name;
    std::vector<std::string> managers;
    const char* active;
    int interval;
    int retries;
  } cases[] = {
      {"east", {"rm1", "rm2"}, "rm2", 30, 4},
      {"west", {}, "", 0, 0},
      {"north", {"only"}, "None", -1, 2147483647},
  };
  for (const auto& c : cases) {
    // The west row asks for 0 and 0 but sends 30 and 2, because make_region uses the setters. The
    // north row sends the largest 32-bit int as its retry count.
    auto sent = make_region(c.name, c.managers, c.active, c.interval, c.retries);
    Element* e = decode_one(encode_element(sent.get()));
    ASSERT_NE(e, nullptr) << c.name;
    auto* got = dynamic_cast<CvRegion*>(e);
    ASSERT_NE(got, nullptr) << c.name << ": the type code makes a region record";
    // Keeps the decoded region alive for the checks and lets it go at the end of the round.
    Ref<CvRegion> hold(got, "test");
    string name, active;
    Vector<string> managers;
    got->get_name(name);
    got->get_activeRegMgr(active);
    got->get_region_mgr_list(managers);
    EXPECT_EQ(name, string(c.name));
    EXPECT_EQ(names_of(managers), c.managers) << c.name;
    EXPECT_EQ(active, string(c.active)) << c.name;
    // The setters give a value below 1 the default; the wire carries what
    // the sender holds.
    EXPECT_EQ(got->get_adapterHeartbeatInterval(), sent->get_adapterHeartbeatInterval()) << c.name;
    EXPECT_EQ(got->get_adapterHeartbeatRetries(), sent->get_adapterHeartbeatRetries()) << c.name;
  }
}

TEST(CvRegionTest, DecodingFailsOnAFieldOfTheWrongTypeOrACutRecord) {
  // The record of a region whose field id carries a value of another type.
  struct Case {
    CV_Specification id;
    bool as_int;  // an int where a string is due, else a string where an int is
  } cases[] = {
      {CV_VarRegionName, true},
      {CV_VarRegionRegionMgrList, true},
      {CV_VarRegionActiveRegionMgr, true},
      {CV_VarRegionAdapterHeartbeatInterval, false},
      {CV_VarRegionAdapterHeartbeatRetries, false},
  };
  for (const auto& c : cases) {
    // A valid name comes first, so decoding fails after the region has already taken a value. In
    // the first row the name field appears twice, the second time as an int.
    std::string record = encode_record([&](CvStream& s) {
      int code = CV_RegionType;
      int end = CV_SpecificationEnd;
      return s.route(code) && put_string(s, CV_VarRegionName, string("east")) &&
             (c.as_int ? put_int(s, c.id, 7) : put_string(s, c.id, string("7"))) && s.route(end);
    });
    Element* e = decode_one(record);
    EXPECT_EQ(e, nullptr) << "field " << c.id;
    // Reached only when the expectation above has failed; it keeps that failure from adding a
    // leak.
    if (e) release_element(e);
  }
  auto sent = make_region("east", {"rm1", "rm2"}, "rm1", 30, 4);
  std::string whole = encode_element(sent.get());
  // Cuts at 0, 4, 8 and so on, leaving off more than four bytes each time. Adding to n instead of
  // subtracting from the unsigned size avoids a wrap for a record shorter than four bytes.
  for (size_t n = 0; n + 4 < whole.size(); n += 4) {
    Element* e = decode_one(truncated(whole, n));
    EXPECT_EQ(e, nullptr) << "cut to " << n << " bytes";
    if (e) release_element(e);
  }
}

TEST(CvRegionTest, AccessorsReadUnderTheRegionLockTracedWithTheirFullNames) {
  auto r = make_region("east", {"rm1"}, "rm1", 30, 4);
  // The label is the full signature as the lock trace prints it, so renaming an accessor or
  // changing its parameters means changing its row.
  struct Case {
    const char* label;
    std::function<void()> call;
  } cases[] = {
      {"void CvRegion::get_activeRegMgr(string&) const",
       [&] {
         string s;
         r->get_activeRegMgr(s);
         EXPECT_EQ(s, string("rm1"));
       }},
      {"int CvRegion::get_adapterHeartbeatInterval() const",
       [&] { EXPECT_EQ(r->get_adapterHeartbeatInterval(), 30); }},
      {"int CvRegion::get_adapterHeartbeatRetries() const", [&] { EXPECT_EQ(r->get_adapterHeartbeatRetries(), 4); }},
      {"void CvRegion::get_name(string&) const",
       [&] {
         string s;
         r->get_name(s);
         EXPECT_EQ(s, string("east"));
       }},
      {"void CvRegion::get_region_mgr_list(Vector<string>&) const",
       [&] {
         Vector<string> v;
         r->get_region_mgr_list(v);
         EXPECT_EQ(names_of(v), std::vector<std::string>{"rm1"});
       }},
  };
  for (const auto& c : cases) {
    // Opened for each call, after the region was built, so the locking done by the setters is not
    // in the text.
    CaptureLog log(D_LOCKING);
    c.call();
    std::string text = log.text();
    const std::string label = c.label;
    // Exactly one of each message: the lock is taken once, for reading, and released once. A
    // getter calling another locking getter would change the log.
    EXPECT_EQ(count_of(text, "Attempting to lock " + label + " for read."), 1) << text;
    EXPECT_EQ(count_of(text, "Got " + label + " read lock."), 1) << text;
    EXPECT_EQ(count_of(text, "Releasing lock on " + label + "."), 1) << text;
  }
}

TEST(CvRegionTest, SetActiveRegMgrTakesTheLockForWriteAndMarksItsField) {
  CvRegion r;
  r.changeBits()->resetAllChangeBits();
  CaptureLog log(D_LOCKING);
  r.set_activeRegMgr(string("rm2"));
  // Taken before the getter below runs, so the text covers the setter alone.
  std::string text = log.text();
  const std::string label = "void CvRegion::set_activeRegMgr(const string&)";
  EXPECT_EQ(count_of(text, "Attempting to lock " + label + " for write."), 1) << text;
  EXPECT_EQ(count_of(text, "Releasing lock on " + label + "."), 1) << text;
  EXPECT_EQ(r.changeBits()->changedSpecifications(), std::vector<CV_Specification>{CV_VarRegionActiveRegionMgr});
  string active;
  r.get_activeRegMgr(active);
  EXPECT_EQ(active, string("rm2"));
}

TEST(CvRegionTest, HeartbeatSettersTakeANewValueOrTheDefaultAndMarkTheirField) {
  struct Case {
    int given;
    int interval, retries;
    bool marked;
  };
  // Applied in order to one region, both setters with the same value: a
  // value below 1 gives the default and marks again, the stored value
  // again marks nothing.
  const Case cases[] = {{0, 30, 2, true}, {0, 30, 2, true},  {5, 5, 5, true},
                        {5, 5, 5, false}, {-1, 30, 2, true}, {7, 7, 7, true}};
  // One region serves all rows, so each row starts from the values the previous one stored.
  CvRegion r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Clears the marks but not the values. In row 2, 0 is given while 30 and 2 are stored, and
    // both fields are marked though nothing differs afterwards; in row 4, 5 meets a stored 5 and
    // marks nothing. The given value decides, not the default it becomes.
    r.changeBits()->resetAllChangeBits();
    r.set_adapterHeartbeatInterval(c.given);
    r.set_adapterHeartbeatRetries(c.given);
    EXPECT_EQ(r.get_adapterHeartbeatInterval(), c.interval);
    EXPECT_EQ(r.get_adapterHeartbeatRetries(), c.retries);
    std::vector<CV_Specification> marked;
    if (c.marked) marked = {CV_VarRegionAdapterHeartbeatInterval, CV_VarRegionAdapterHeartbeatRetries};
    EXPECT_EQ(r.changeBits()->changedSpecifications(), marked);
  }
}

TEST(CvRegionTest, ClusterRegionListHoldsAReferenceOnEachRegionInTheOrderSet) {
  CvCluster cluster;
  auto east = make_region("east", {"rm1"}, "", 0, 0);
  auto west = make_region("west", {"rm2"}, "", 0, 0);
  // West comes first although east was created first, so the checks below show that the order
  // given is the order kept.
  cluster.setRegions({west.get(), east.get()});
  // One reference is the test's and one the cluster's.
  EXPECT_EQ(east->display_ref(), 2);
  {
    std::vector<Ref<CvRegion>> got;
    // The list comes with a reference on each region for the caller. Adopting them returns those
    // references when got goes out of scope, which the later counts rely on.
    for (CvRegion* r : cluster.regionList()) got.push_back(Ref<CvRegion>::adopt(r, "test"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].get(), west.get());
    EXPECT_EQ(got[1].get(), east.get());
    EXPECT_EQ(east->display_ref(), 3) << "the caller holds one of its own";
  }
  struct Case {
    const char* name;
    CvRegion* found;
  } cases[] = {{"east", east.get()}, {"west", west.get()}, {"north", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    // A lookup that finds a region adds a reference, given back here at the end of each round;
    // without that the count of 2 below would be too high. An unknown or empty name gives null,
    // which adopt accepts.
    auto r = Ref<CvRegion>::adopt(cluster.getRegion(string(c.name)), "test");
    EXPECT_EQ(r.get(), c.found) << c.name;
  }
  // A region in both lists keeps a holder throughout; a dropped one is let go.
  cluster.setRegions({east.get()});
  // East was in the old list and is in the new one, so its count is still 2, while west is down to
  // the test's own reference.
  EXPECT_EQ(east->display_ref(), 2);
  EXPECT_EQ(west->display_ref(), 1);
  cluster.setRegions({});
  EXPECT_EQ(east->display_ref(), 1);
  EXPECT_TRUE(cluster.regionList().empty());
}
