/*
 * Tests AttributedSetX, a list of keyed objects that each carry an attribute, through two small
 * classes that stand in for real machines and statuses. The helpers build the expected bytes by
 * hand in a full form (identifiers and typed elements) and a fast form (mostly bare values), and
 * route_set() picks which one a test sends through a set. Most wire tests encode one set into
 * memory, decode the bytes into another and compare contents(), which walks the list in order. The
 * fixture compares the counts of living objects before and after a test, so a reference lost or
 * kept by a set shows up as a failure.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdo/testing/PeerAt.h"
#include "sdo/testing/WireBytes.h"
#include "sdo/AttributedSet.h"
#include "sdo/BufferFileDesc.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/MachineName.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

using namespace wire_bytes;

namespace {

// Identifiers used only by these test classes: encode() writes one ahead of each element and
// do_insert() uses it to choose the field to fill.
constexpr CV_Specification kName = 7101;
constexpr CV_Specification kValue = 7102;
constexpr CV_Specification kState = 7201;
constexpr CV_Type kStatusType = static_cast<CV_Type>(250);

// A machine-like object: keyed by its name, routed as a name and a value.
class TestMachine : public Context {
 public:
  // Raised by both constructors and lowered by the destructor, so equal counts before and after a
  // test mean that each object made was also destroyed.
  static int live;
  // The objects locate() finds; whoever lists one holds a reference on it.
  static std::vector<TestMachine*>& known() {
    // The vector is shared by all tests and holds plain pointers without taking references, so a
    // test that lists an object must clear the list before dropping its own reference.
    static std::vector<TestMachine*> k;
    return k;
  }

  TestMachine() { ++live; }
  explicit TestMachine(const char* n, int v = 0) : name(n), value(v) { ++live; }
  ~TestMachine() override { --live; }

  CV_Type sub_type() const override { return CV_MachineType; }
  Element* key() { return Element::allocate_string(name); }
  // Keys are compared as machine names and not byte for byte; the tests rely on "node1" and
  // "NODE1" being the same key.
  int matches(Element* k) {
    return machine_name_compare(attributed_set::element_text(k).c_str(), name.c_str()) == 0;
  }
  // An object that answers 0 stays in its set but is left out when the set is encoded, together
  // with its key and status.
  int enableRoute() { return enabled; }

  // Writes only the identifier and element pairs; the type before them and the 0 after them, which
  // machine_full() expects, are not written here. The identifiers are copied into locals because
  // route() takes a variable it can also decode into. Both elements are released whether or not a
  // route failed.
  int encode(CvStream& s) override {
    Element* n = Element::allocate_string(name);
    Element* v = Element::allocate_int(value);
    int a = kName, b = kValue;
    int ok = s.route(a) && s.route(n) && s.route(b) && s.route(v);
    n->deallocate();
    v->deallocate();
    return ok;
  }
  // A null element or an unknown identifier changes nothing and still answers 1, so neither makes
  // the decoding fail.
  int do_insert(CV_Specification id, Element* e) override {
    if (e && id == kName) e->to_string(name);
    if (e && id == kValue) e->to_int(value);
    return 1;
  }
  // The same line encodes and decodes, depending on the stream's direction, so the order name,
  // value is the wire order that pair_fast() must match.
  int routeFastPath(CvStream& s) override { return s.route(name) && s.route(value); }

  // Answers the first listed object whose name matches, with a reference already taken for the
  // caller, who has to give it back. Null means that nothing matched and no reference was taken.
  static TestMachine* locate(Element& key) {
    for (TestMachine* m : known())
      if (m->matches(&key)) {
        m->get_ref("locate");
        return m;
      }
    return nullptr;
  }
  // Only the name comes from the key; value stays 0 until the object's body has been decoded into
  // it.
  static TestMachine* allocate(Element& key) {
    return new TestMachine(attributed_set::element_text(&key).c_str());
  }

  string name;
  int value = 0;
  // Set to 0 by a test to keep the object off the wire; read through enableRoute().
  int enabled = 1;
};
int TestMachine::live = 0;

// A cluster-like object: it can be located (nothing is known here) but not
// made, since it declares no allocate of its own.
class TestCluster : public TestMachine {
 public:
  using TestMachine::TestMachine;
  CV_Type sub_type() const override { return CV_MClusterType; }
  // Hides the locate() of TestMachine, so the objects in known() are not consulted for a cluster.
  static TestCluster* locate(Element&) { return nullptr; }
};

// The attribute paired with each object: a single int, sent as an identified integer element in
// the full form and as a bare int in the fast one. The default constructor is needed because
// insert_last() is given no attribute and the set makes one itself.
class TestStatus : public Context {
 public:
  static int live;
  TestStatus() { ++live; }
  explicit TestStatus(int s) : state(s) { ++live; }
  ~TestStatus() override { --live; }
  CV_Type sub_type() const override { return kStatusType; }
  int encode(CvStream& s) override {
    Element* v = Element::allocate_int(state);
    int id = kState;
    int ok = s.route(id) && s.route(v);
    v->deallocate();
    return ok;
  }
  int do_insert(CV_Specification id, Element* e) override {
    if (e && id == kState) e->to_int(state);
    return 1;
  }
  int routeFastPath(CvStream& s) override { return s.route(state); }
  int state = 0;
};
int TestStatus::live = 0;

using MachineSet = AttributedSetX<TestMachine, TestStatus>;
using ClusterSet = AttributedSetX<TestCluster, TestStatus>;
using cursor_t = MachineSet::cursor_t;

// An object the test holds a reference on for its whole scope.
template <class T>
struct Held : Ref<T> {
  // Forwards its arguments to the constructor of T and takes the test's own reference. With no set
  // involved display_ref() is 1, and each set that lists the object adds one, so the object
  // outlives the set and can still be examined.
  template <class... A>
  explicit Held(A&&... a) : Ref<T>(new T(std::forward<A>(a)...), "test") {}
};
using HeldMachine = Held<TestMachine>;

// Closes the list of pairs. It is a string element like a key and stands where the next key would,
// so a decoder meets it when it reads a key.
const std::string kMarker = str_elem(".end of attributed list.");

// The full forms of one test machine and one status as elements.
std::string machine_full(const std::string& name, int value) {
  // Type, then each identifier with its element, then a 0 that ends the fields. For ("a", 5) that
  // is the machine type, kName, "a" as a string element, kValue, 5 as an integer element, 0.
  return ints({CV_MachineType, kName}) + str_elem(name) + ints({kValue}) + int_elem(value) + ints({0});
}
std::string status_full(int state) {
  return ints({kStatusType, kState}) + int_elem(state) + ints({0});
}
std::string pair_full(const std::string& name, int value, int state) {
  return str_elem(name) + machine_full(name, value) + status_full(state);
}
// The key keeps its element form even here, but the object is reduced to its type, name and value,
// and the status to its state with no type of its own. For ("b", 7, 4) the bytes after the key are
// the type, the string "b", 7 and 4.
std::string pair_fast(const std::string& name, int value, int state, int type = CV_MachineType) {
  return str_elem(name) + ints({type}) + xstr(name) + ints({value, state});
}

// A decoding stream over the given record body.
// Adds a machine with a status of the given state.
template <class Set, class Obj>
void add(Set& set, Obj& m, int state) {
  // The set makes the default status during the insertion and the cursor then leads to it.
  // ASSERT_TRUE returns from this helper only, so after a refused insertion the calling test
  // records a failure and goes on.
  typename Set::cursor_t c = nullptr;
  ASSERT_TRUE(set.insert_last(m, c));
  set.attribute(c)->state = state;
}

// "name=value/state" for each object in list order.
template <class Set>
std::vector<std::string> contents(Set& set) {
  std::vector<std::string> out;
  // A null cursor starts the walk at the head. next() must run before attribute(), since it moves
  // the cursor to the object whose status is then looked up.
  typename Set::cursor_t c = nullptr;
  while (auto* m = set.attrUiList().next(c)) {
    TestStatus* s = set.attribute(c);
    out.push_back(std::string(m->name.c_str()) + "=" + std::to_string(m->value) + "/" +
                  (s ? std::to_string(s->state) : "none"));
  }
  return out;
}

enum Form { kFull, kFast };
const char* form_name(Form f) {
  return f == kFull ? "full" : "fast";
}

// The direction is not chosen here: the same call encodes or decodes according to how the stream
// was set beforehand.
int route_set(Form f, MachineSet& set, CvStream& s) {
  return f == kFull ? set.route(s) : set.routeFastPath(s);
}

// Every test ends with all its objects and attributes gone.
class AttributedSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts are compared with those at the start and not with zero. The locals of a test body are
    // destroyed before TearDown() runs, so what is still counted there has been leaked.
    machines_ = TestMachine::live;
    statuses_ = TestStatus::live;
  }
  void TearDown() override {
    EXPECT_EQ(TestMachine::live, machines_);
    EXPECT_EQ(TestStatus::live, statuses_);
  }

 private:
  int machines_ = 0;
  int statuses_ = 0;
};

TEST_F(AttributedSetTest, NewSetIsEmptyWith47BucketsAndLocateOn) {
  MachineSet set;
  EXPECT_EQ(set.size(), 0);
  EXPECT_EQ(set.attrHash().bucket_count(), 47u);
  EXPECT_EQ(set.attrHash().max_count(), 35u);
  EXPECT_EQ(set.locate, 1);
  EXPECT_EQ(set.type(), CV_ContextType);
}

TEST_F(AttributedSetTest, DuplicateKeyIsRefusedAndCursorLeftOnTheListedObject) {
  // The two names differ only in case, which makes them one key for the set although they are two
  // objects.
  HeldMachine first("node1"), twin("NODE1");
  Held<TestStatus> given;
  MachineSet set;
  cursor_t c1 = nullptr, c2 = nullptr, c3 = nullptr;
  ASSERT_EQ(set.insert_last(*first, c1), 1);
  // Taken after the first insertion, so it already includes that object's default status and the
  // one in given; a refused insertion must leave it unchanged.
  int statuses = TestStatus::live;
  EXPECT_EQ(set.insert_last(*twin, c2), 0);
  EXPECT_EQ(c2, c1);
  EXPECT_EQ(set.insert_first(*twin, given.get(), c3), 0);
  EXPECT_EQ(c3, c1);
  EXPECT_EQ(set.size(), 1);
  EXPECT_EQ(TestStatus::live, statuses);  // the refused default attribute is freed
  // The counts after both refusals: given and twin have only the test's reference, while first has
  // the test's and the set's.
  EXPECT_EQ(given->display_ref(), 1);
  EXPECT_EQ(first->display_ref(), 2);
  EXPECT_EQ(twin->display_ref(), 1);
}

TEST_F(AttributedSetTest, InsertFirstPutsTheObjectAtTheHeadWithTheGivenAttribute) {
  HeldMachine a("a"), b("b");
  Held<TestStatus> given(7);
  MachineSet set;
  cursor_t ca = nullptr, cb = nullptr;
  ASSERT_EQ(set.insert_last(*a, ca), 1);
  ASSERT_EQ(set.insert_first(*b, given.get(), cb), 1);
  // The set shares the status it is given instead of copying it: one reference is the test's, the
  // other the set's.
  EXPECT_EQ(given->display_ref(), 2);
  EXPECT_EQ(contents(set), (std::vector<std::string>{"b=0/7", "a=0/0"}));
  cursor_t c = nullptr;
  EXPECT_EQ(set.attrUiList().next(c), b.get());
  EXPECT_EQ(c, cb);
  cursor_t found = nullptr, unused = nullptr;
  ASSERT_EQ(set.find(*a, found), 1);
  EXPECT_EQ(found, ca);
  EXPECT_EQ(set.attribute(*b, unused), given.get());
}

TEST_F(AttributedSetTest, LookupsOfAbsentObjectsAnswerNull) {
  HeldMachine a("a"), stranger("stranger");
  MachineSet set;
  cursor_t c = nullptr;
  ASSERT_EQ(set.insert_last(*a, c), 1);
  // keep is copied from c before the lookups, so the last comparison fails if either failed lookup
  // moves its own cursor.
  cursor_t none = nullptr, keep = c;
  EXPECT_EQ(set.attribute(*stranger, c), nullptr);
  EXPECT_EQ(set.attribute(none), nullptr);
  EXPECT_EQ(set.find(*stranger, keep), 0);
  EXPECT_EQ(keep, c);
}

TEST_F(AttributedSetTest, ClearListReleasesEveryObjectAndAttribute) {
  HeldMachine a("a"), b("b"), c("c");
  int statuses = TestStatus::live;
  MachineSet set;
  for (TestMachine* m : {a.get(), b.get(), c.get()}) add(set, *m, 1);
  EXPECT_EQ(TestStatus::live, statuses + 3);
  set.clearList();
  EXPECT_EQ(set.size(), 0);
  // The list and the hash table are separate structures, so both are checked; the table must be
  // back at the 47 buckets of a new set.
  EXPECT_EQ(set.attrHash().size(), 0u);
  EXPECT_EQ(set.attrHash().bucket_count(), 47u);
  EXPECT_EQ(TestStatus::live, statuses);
  for (TestMachine* m : {a.get(), b.get(), c.get()}) EXPECT_EQ(m->display_ref(), 1);
  cursor_t cur = nullptr;
  EXPECT_EQ(set.attrUiList().next(cur), nullptr);
  add(set, *a, 2);  // the emptied set takes objects again
  EXPECT_EQ(contents(set), (std::vector<std::string>{"a=0/2"}));
}

TEST_F(AttributedSetTest, FetchAnswersLocateAndReportsOtherIdentifiers) {
  MachineSet set;
  set.locate = 0;
  Element* e = set.fetch(CV_VarAttributedListLocate);
  int v = -1;
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->to_int(v));
  EXPECT_EQ(v, 0);
  e->deallocate();
  e = set.fetch("CV_VarAttributedListLocate");
  ASSERT_NE(e, nullptr);
  e->deallocate();

  CaptureLog log(D_ALWAYS);
  // Asking for the items gives null and two log messages. The text is matched in pieces because
  // what stands between them, such as the rest of the prefix, is not fixed by this test.
  EXPECT_EQ(set.fetch(CV_VarAttributedListItems), nullptr);
  std::string text = log.text();
  std::string prog = std::string(dprintf_command()) + ": ";
  // Start of the second message, which must carry the program name just as the first does.
  size_t second = text.find('\n') + 1;
  EXPECT_EQ(text.rfind(prog, 0), 0u) << text;
  EXPECT_NE(text.find("AttributedSetX"), std::string::npos) << text;
  EXPECT_NE(text.find(" does not recognize specification CV_VarAttributedListItems(2001)\n"),
            std::string::npos);
  EXPECT_EQ(text.compare(second, prog.size(), prog), 0) << text;
  EXPECT_NE(text.find(": 2539-568 "), std::string::npos) << text;
  EXPECT_NE(text.find(" is returning a NULL element for specification CV_VarAttributedListItems(2001)\n"),
            std::string::npos);
}

TEST_F(AttributedSetTest, InsertStoresOnlyTheLocateField) {
  MachineSet set;
  EXPECT_EQ(set.insert(CV_VarAttributedListLocate, Element::allocate_int(0)), 1);
  EXPECT_EQ(set.locate, 0);
  // Another identifier is accepted with 1 but stores nothing. The two calls after it show the same
  // for a string element and a null one: locate keeps the 0 set above.
  EXPECT_EQ(set.insert(CV_VarAttributedListRefreshRoute, Element::allocate_int(5)), 1);
  EXPECT_EQ(set.insert(CV_VarAttributedListLocate, Element::allocate_string("x")), 1);
  EXPECT_EQ(set.insert(CV_VarAttributedListLocate, nullptr), 1);
  EXPECT_EQ(set.locate, 0);
}

// The fixed bytes of the two-pair set used below, in both forms.
std::string two_pairs_full(int locate, int mode) {
  return ints({CV_VarAttributedListLocate}) + int_elem(locate) + ints({CV_VarAttributedListRefreshRoute}) +
         int_elem(mode) + ints({CV_VarAttributedListItems}) + pair_full("a", 5, 3) + pair_full("b", 7, 4) +
         kMarker + ints({CV_SpecificationEnd});
}
std::string two_pairs_fast(int locate, int mode) {
  return ints({locate, mode}) + pair_fast("a", 5, 3) + pair_fast("b", 7, 4) + kMarker;
}

TEST_F(AttributedSetTest, WireFormsAreByteExact) {
  HeldMachine a("a", 5), b("b", 7), hidden("hidden", 9);
  // hidden is inserted between a and b, so the expected bytes, which hold only those two pairs,
  // also show that skipping an object leaves its neighbours in order.
  hidden->enabled = 0;
  MachineSet empty, set;
  add(set, *a, 3);
  add(set, *hidden, 8);
  add(set, *b, 4);

  // An empty set still sends its locate, its refresh mode and the closing marker.
  EXPECT_EQ(encode_record([&](CvStream& s) { return empty.route(s); }),
            ints({2003}) + int_elem(1) + ints({2002}) + int_elem(1) + ints({2001}) + kMarker + ints({0}));
  EXPECT_EQ(encode_record([&](CvStream& s) { return empty.routeFastPath(s); }), ints({1, 1}) + kMarker);
  EXPECT_EQ(encode_record([&](CvStream& s) { return set.route(s); }), two_pairs_full(1, 1));
  EXPECT_EQ(encode_record([&](CvStream& s) { return set.routeFastPath(s); }), two_pairs_fast(1, 1));
  EXPECT_EQ(encode_record([&](CvStream& s) {
              s.refreshRoute(NetRecordStream::UPDATE_ONLY);
              return set.route(s);
            }),
            two_pairs_full(1, 2));

  // The set's forms have no older variants: an old peer gets the same bytes.
  std::string old_full, old_fast;
  {
    // The peer version applies only while this object lives, so both records are encoded inside
    // the block and compared after it.
    PeerAt peer(99);
    old_full = encode_record([&](CvStream& s) { return set.route(s); });
    old_fast = encode_record([&](CvStream& s) { return set.routeFastPath(s); });
  }
  EXPECT_EQ(old_full, two_pairs_full(1, 1));
  EXPECT_EQ(old_fast, two_pairs_fast(1, 1));
}

TEST_F(AttributedSetTest, LocateSentFollowsTheStreamSetting) {
  struct Case {
    int setting, own, full, fast;
  } cases[] = {{2, 0, 0, 0}, {2, 1, 1, 1}, {5, 0, 5, 1}, {0, 1, 0, 0}, {1, 0, 1, 1}};
  for (const auto& c : cases) {
    MachineSet set;
    set.locate = c.own;
    std::string full = encode_record([&](CvStream& s) {
      s.routeListLocate(c.setting);
      return set.route(s);
    });
    std::string fast = encode_record([&](CvStream& s) {
      s.routeListLocate(c.setting);
      return set.routeFastPath(s);
    });
    // The first 12 bytes are the identifier, the element type and the value, four bytes each; the
    // fast form has only the value, so 4 bytes are enough there.
    EXPECT_EQ(full.substr(0, 12), ints({2003}) + int_elem(c.full)) << c.setting << "/" << c.own;
    EXPECT_EQ(fast.substr(0, 4), ints({c.fast})) << c.setting << "/" << c.own;
  }
}

TEST_F(AttributedSetTest, RoundTripThroughMemoryRebuildsTheSet) {
  for (Form f : {kFull, kFast}) {
    HeldMachine a("a", 5), b("b", 7);
    MachineSet sent;
    sent.locate = 0;  // the receiver makes the machines
    add(sent, *a, 3);
    add(sent, *b, 4);
    std::string bytes = encode_record([&](CvStream& s) { return route_set(f, sent, s); });
    MachineSet got;
    {
      // The stream is destroyed before the set is examined, so the decoded objects must not depend
      // on it.
      auto d = decoder(bytes);
      ASSERT_TRUE(route_set(f, got, *d)) << form_name(f);
    }
    EXPECT_EQ(contents(got), (std::vector<std::string>{"a=5/3", "b=7/4"})) << form_name(f);
    EXPECT_EQ(got.locate, 0) << form_name(f);
    cursor_t c = nullptr;
    TestMachine* first = got.attrUiList().next(c);
    // The received machine is a new object with the same name, and the single reference on it
    // belongs to the set.
    EXPECT_NE(first, a.get());
    EXPECT_EQ(first->display_ref(), 1);
    // Encoding the result again must give the same bytes, which also covers the locate value and
    // the order of the pairs.
    EXPECT_EQ(encode_record([&](CvStream& s) { return route_set(f, got, s); }), bytes) << form_name(f);
  }
}

TEST_F(AttributedSetTest, ManyObjectsSurviveTableGrowth) {
  std::vector<std::unique_ptr<HeldMachine>> held;
  MachineSet sent;
  sent.locate = 0;
  std::vector<std::string> want;
  for (int i = 0; i < 120; ++i) {
    std::string name = "node" + std::to_string(i);
    held.push_back(std::make_unique<HeldMachine>(name.c_str(), i));
    add(sent, **held.back(), i * 2);
    want.push_back(name + "=" + std::to_string(i) + "/" + std::to_string(i * 2));
  }
  // 120 objects are far more than the 35 that a new set reports as max_count(), so the table has
  // had to grow while keeping its entries.
  EXPECT_EQ(sent.attrHash().bucket_count(), 383u);
  // Larger than one record fragment: decode the record as it was written.
  auto* buf = new BufferFileDesc;
  CvStream out(buf);
  out.encode();
  ASSERT_TRUE(sent.route(out) && out.endofrecord(1));
  // encode_record() removes just the first record mark, which would leave the marks of later
  // fragments inside the body; the raw bytes keep them where the stream expects them.
  CvStream in(new BufferFileDesc(buf->bytes()));
  in.decode();
  MachineSet got;
  ASSERT_TRUE(got.route(in));
  EXPECT_EQ(contents(got), want);
}

TEST_F(AttributedSetTest, RoundTripOverASocketPair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CvStream out(new FileDesc(sv[0]));
  CvStream in(new FileDesc(sv[1]));
  out.encode();
  in.decode();
  HeldMachine a("alpha", 1), b("beta", 2);
  MachineSet sent, full, fast;
  sent.locate = 0;
  add(sent, *a, 10);
  add(sent, *b, 20);
  // Both forms go into one record, so the fast form can be read only if decoding the full one
  // stops exactly at its end. The same thread writes and then reads, so the record has to fit in
  // the socket's buffer.
  ASSERT_TRUE(sent.route(out) && sent.routeFastPath(out) && out.endofrecord(1));
  ASSERT_TRUE(full.route(in));
  ASSERT_TRUE(fast.routeFastPath(in));
  std::vector<std::string> want{"alpha=1/10", "beta=2/20"};
  EXPECT_EQ(contents(full), want);
  EXPECT_EQ(contents(fast), want);
}

TEST_F(AttributedSetTest, RefreshModesMergeAsTheSenderAsks) {
  struct Case {
    int mode;
    std::vector<std::string> want;
    bool b_kept;  // the receiver's own b object took the new data
  } cases[] = {
      {NetRecordStream::CLEAR_LIST, {"b=20/200", "c=30/300"}, false},
      {NetRecordStream::UPDATE_OR_APPEND, {"a=1/10", "b=20/200", "c=30/300"}, true},
      {NetRecordStream::UPDATE_ONLY, {"a=1/10", "b=20/200"}, true},
      // Outside the three modes nothing is looked up: the made duplicate of b
      // is refused and its data lands in the listed b.
      {3, {"a=1/10", "b=20/200", "c=30/300"}, true},
      {-1, {"a=1/10", "b=20/200", "c=30/300"}, true},
      {0x7fffffff, {"a=1/10", "b=20/200", "c=30/300"}, true},
  };
  for (Form f : {kFull, kFast}) {
    for (const auto& c : cases) {
      HeldMachine sb("b", 20), sc("c", 30);
      MachineSet sender;
      sender.locate = 0;
      add(sender, *sb, 200);
      add(sender, *sc, 300);
      std::string bytes = encode_record([&](CvStream& s) {
        s.refreshRoute(c.mode);
        // Sent behind the set in the same record. With UPDATE_ONLY the receiver drops c but must
        // still consume its bytes, or this number would not come out right.
        int trailer = 4242;
        return route_set(f, sender, s) && s.route(trailer);
      });

      // The receiver shares only b with the sender. After CLEAR_LIST a new b is made, so this one
      // keeps the value 2; in the other cases it stays listed and takes 20.
      HeldMachine a("a", 1), b("b", 2);
      MachineSet got;
      add(got, *a, 10);
      add(got, *b, 20);
      auto d = decoder(bytes);
      ASSERT_TRUE(route_set(f, got, *d)) << form_name(f) << " mode " << c.mode;
      int trailer = 0;
      EXPECT_TRUE(d->route(trailer));
      EXPECT_EQ(trailer, 4242) << "the stream stays in step";
      EXPECT_EQ(contents(got), c.want) << form_name(f) << " mode " << c.mode;
      EXPECT_EQ(b->value, c.b_kept ? 20 : 2) << form_name(f) << " mode " << c.mode;
      // Only clearing drops the set's reference on a, which leaves the test's own.
      EXPECT_EQ(a->display_ref(), c.mode == NetRecordStream::CLEAR_LIST ? 1 : 2);
    }
  }
}

TEST_F(AttributedSetTest, EmptySetLeavesTheReceiverUnlessItClears) {
  for (Form f : {kFull, kFast}) {
    for (int mode : {NetRecordStream::UPDATE_OR_APPEND, NetRecordStream::CLEAR_LIST}) {
      MachineSet empty;
      std::string bytes = encode_record([&](CvStream& s) {
        s.refreshRoute(mode);
        return route_set(f, empty, s);
      });
      HeldMachine a("a"), b("b");
      MachineSet got;
      add(got, *a, 1);
      add(got, *b, 2);
      auto d = decoder(bytes);
      // Neither record carries this mode, so the check below can tell whether the stream got its
      // own mode back or kept the received one.
      d->refreshRoute(NetRecordStream::UPDATE_ONLY);
      ASSERT_TRUE(route_set(f, got, *d));
      EXPECT_EQ(got.size(), mode == NetRecordStream::CLEAR_LIST ? 0 : 2) << form_name(f);
      // A full-form set read inside another object gives the stream its mode
      // back; the fast path leaves the received one.
      EXPECT_EQ(d->refreshRoute(), f == kFull ? NetRecordStream::UPDATE_ONLY : mode) << form_name(f);
    }
  }
}

TEST_F(AttributedSetTest, UnknownKeyIsLocatedAmongKnownObjects) {
  for (Form f : {kFull, kFast}) {
    HeldMachine known("k", 0);
    // The name "k" matches the sender's "K", and the value 0 differs from the 77 that arrives, so
    // the checks show that the data went into this very object.
    TestMachine::known().push_back(known.get());
    HeldMachine sk("K", 77);
    MachineSet sender;  // locate 1
    add(sender, *sk, 5);
    std::string bytes = encode_record([&](CvStream& s) { return route_set(f, sender, s); });
    {
      MachineSet got;
      auto d = decoder(bytes);
      ASSERT_TRUE(route_set(f, got, *d)) << form_name(f);
      cursor_t c = nullptr;
      EXPECT_EQ(got.attrUiList().next(c), known.get()) << form_name(f);
      EXPECT_EQ(known->display_ref(), 2) << "the set's reference only";
      EXPECT_EQ(known->value, 77);
      EXPECT_EQ(got.attribute(c)->state, 5);
    }
    // The receiving set is gone by now and must have released the reference that locate() took for
    // it.
    EXPECT_EQ(known->display_ref(), 1);
    // Cleared before the object leaves scope, since the next round would otherwise compare its key
    // with a destroyed machine.
    TestMachine::known().clear();
  }
}

TEST_F(AttributedSetTest, UnknownKeyThatCannotBeLocatedOrMadeFails) {
  for (Form f : {kFull, kFast}) {
    // Neither value can succeed: with 1 the cluster's locate() finds nothing, and with 0 there is
    // no allocate for this class to make one.
    for (int locate : {0, 1}) {
      Held<TestCluster> x("x", 1);
      ClusterSet sender;
      sender.locate = locate;
      add(sender, *x, 2);
      std::string bytes =
          encode_record([&](CvStream& s) { return f == kFull ? sender.route(s) : sender.routeFastPath(s); });
      ClusterSet got;
      CaptureLog log(D_ALWAYS);
      auto d = decoder(bytes);
      EXPECT_FALSE(f == kFull ? got.route(*d) : got.routeFastPath(*d)) << form_name(f);
      EXPECT_EQ(got.size(), 0);
      if (f == kFast) {
        EXPECT_EQ(log.text(), "ASX_decodeFastPath: Unable to locate object with key x\n");
      }
    }
  }
}

// A stream that makes what it cannot locate (a reader of records another
// process wrote) makes an unknown machine although the set locates; a class
// that makes nothing still fails, and so does any set on a plain stream.
TEST_F(AttributedSetTest, AStreamThatMakesTheUnlocatedMakesUnknownMachines) {
  struct Case {
    const char* what;
    bool make_unlocated;
    bool cluster;
    bool decoded;
  } cases[] = {
      {"machine, plain stream", false, false, false},
      {"machine, making stream", true, false, true},
      {"cluster, making stream", true, true, false},
  };
  for (Form f : {kFull, kFast}) {
    for (const Case& c : cases) {
      std::string bytes;
      if (c.cluster) {
        Held<TestCluster> x("x", 9);
        ClusterSet sender;  // locate 1
        add(sender, *x, 4);
        bytes = encode_record([&](CvStream& s) { return f == kFull ? sender.route(s) : sender.routeFastPath(s); });
      } else {
        HeldMachine x("x", 9);
        MachineSet sender;  // locate 1
        add(sender, *x, 4);
        bytes = encode_record([&](CvStream& s) { return route_set(f, sender, s); });
      }
      CaptureLog log(D_ALWAYS);
      auto d = decoder(bytes);
      // This is a property of the decoding stream and must be set before the set is routed; the
      // bytes are the same for both machine cases.
      d->makesUnlocated(c.make_unlocated);
      if (c.cluster) {
        ClusterSet got;
        EXPECT_EQ(f == kFull ? got.route(*d) : got.routeFastPath(*d), 0) << form_name(f) << ", " << c.what;
        EXPECT_EQ(got.size(), 0) << form_name(f) << ", " << c.what;
        continue;
      }
      MachineSet got;
      EXPECT_EQ(route_set(f, got, *d), c.decoded ? 1 : 0) << form_name(f) << ", " << c.what;
      std::vector<std::string> want;
      if (c.decoded) want.push_back("x=9/4");
      EXPECT_EQ(contents(got), want) << form_name(f) << ", " << c.what;
    }
  }
}

TEST_F(AttributedSetTest, ObjectRenamedByItsDataStillTravels) {
  // A decoded body may carry another name than its key; the set must still
  // find the object's attribute when it is sent on.
  for (Form f : {kFull, kFast}) {
    // The key says "a" while the body names the object "b", so decoding renames the listed object
    // after it was found by its old name.
    std::string items =
        f == kFull
            ? ints({2003}) + int_elem(1) + ints({2002}) + int_elem(1) + ints({2001}) + str_elem("a") +
                  machine_full("b", 9) + status_full(6) + kMarker + ints({0})
            : ints({1, 1}) + str_elem("a") + ints({CV_MachineType}) + xstr("b") + ints({9, 6}) + kMarker;
    HeldMachine a("a", 1);
    MachineSet got;
    add(got, *a, 2);
    auto d = decoder(items);
    ASSERT_TRUE(route_set(f, got, *d));
    cursor_t c = nullptr;
    got.attrUiList().next(c);
    ASSERT_NE(got.attribute(c), nullptr);
    EXPECT_EQ(got.attribute(c)->state, 6);
    // The object travels on under its new name, as key and in its body. The pair is searched for
    // inside the record because the locate, the mode and the marker surround it.
    std::string again = encode_record([&](CvStream& s) { return route_set(f, got, s); });
    EXPECT_NE(again.find(f == kFull ? pair_full("b", 9, 6) : pair_fast("b", 9, 6)), std::string::npos);
  }
}

TEST_F(AttributedSetTest, HostileInputAnswersZeroAndLeaksNothing) {
  // The three heads steer the decoder: head makes unknown objects, only_head asks for updates
  // only, so the unlisted "zz" is read into scratch objects, and locating must find the object,
  // which fails because no machine is known.
  const std::string head = ints({2003}) + int_elem(0) + ints({2002}) + int_elem(1) + ints({2001});
  const std::string only_head = ints({2003}) + int_elem(0) + ints({2002}) + int_elem(2) + ints({2001});
  const std::string locating = ints({2003}) + int_elem(1) + ints({2002}) + int_elem(0) + ints({2001});
  struct Case {
    Form form;
    const char* what;
    // Each body breaks off or goes wrong at one point. The truncated object, for instance,
    // announces a string of 10 bytes and supplies 2. The two zero bytes are given with an explicit
    // length, since a plain literal would end at the first of them.
    std::string body;
  } cases[] = {
      {kFull, "never closes", head + pair_full("a", 1, 2)},
      {kFull, "marker but no end of fields", head + pair_full("a", 1, 2) + kMarker},
      {kFull, "unknown key type", head + ints({12345, 0})},
      {kFull, "object of a foreign type", head + str_elem("a") + str_elem("zz")},
      {kFull, "unknown attribute type", head + str_elem("a") + machine_full("a", 1) + ints({999, 0})},
      {kFull, "truncated object",
       head + str_elem("a") + ints({CV_MachineType, kName, CV_StringType, 10}) + "ab"},
      {kFull, "truncated scratch object", only_head + str_elem("zz") + ints({CV_MachineType, kName})},
      {kFull, "truncated scratch attribute", only_head + str_elem("zz") + machine_full("zz", 1)},
      {kFull, "absurd key length", head + ints({CV_StringType, 0x7fffffff})},
      {kFull, "nothing to locate", locating + pair_full("ghost", 1, 2)},
      {kFull, "refresh without an integer", ints({2002}) + str_elem("x")},
      {kFull, "refresh without an element", ints({2002, CV_NoElement})},
      {kFull, "unknown field of a foreign type", ints({7777, 4242})},
      {kFast, "truncated locate", std::string("\0\0", 2)},
      {kFast, "no refresh mode", ints({0})},
      {kFast, "never closes", ints({0, 1}) + pair_fast("a", 1, 2)},
      {kFast, "unknown key type", ints({0, 1, 12345})},
      {kFast, "truncated type", ints({0, 1}) + str_elem("a")},
      {kFast, "truncated object", ints({0, 1}) + str_elem("a") + ints({CV_MachineType}) + xstr("a")},
      {kFast, "truncated attribute",
       ints({0, 1}) + str_elem("a") + ints({CV_MachineType}) + xstr("a") + ints({1})},
      {kFast, "truncated scratch", ints({0, 2}) + str_elem("zz") + ints({CV_MachineType}) + xstr("zz")},
      {kFast, "nothing to locate", ints({1, 0}) + pair_fast("ghost", 1, 2)},
  };
  CaptureLog quiet(D_ALWAYS);
  for (const auto& c : cases) {
    // Counted anew for each case so that a leak is reported with the case that caused it. The set,
    // the stream and the held machine live in the inner block and are gone before the counts are
    // compared.
    int machines = TestMachine::live, statuses = TestStatus::live;
    {
      HeldMachine held("held", 0);
      MachineSet got;
      add(got, *held, 0);
      auto d = decoder(c.body);
      EXPECT_EQ(route_set(c.form, got, *d), 0) << form_name(c.form) << ": " << c.what;
    }
    EXPECT_EQ(TestMachine::live, machines) << form_name(c.form) << ": " << c.what;
    EXPECT_EQ(TestStatus::live, statuses) << form_name(c.form) << ": " << c.what;
  }
}

TEST_F(AttributedSetTest, DecodeFailuresAreLogged) {
  struct Case {
    Form form;
    // The bodies stop at successive stages, and the message names the stage that ran out. In the
    // third case the pair for "a" is complete, so the failure comes at the next key, where another
    // pair or the marker is due.
    std::string body;
    const char* message;
  } cases[] = {
      {kFull, ints({2003, 29, 0, 2002, 29, 1, 2001}) + str_elem("a") + str_elem("zz"),
       "ASX_decode: Failed to decode object\n"},
      {kFull, ints({2003, 29, 0, 2002, 29, 1, 2001}) + str_elem("a") + machine_full("a", 1),
       "ASX_decode: Failed to decode attribute\n"},
      {kFull, ints({2003, 29, 0, 2002, 29, 1, 2001}) + pair_full("a", 1, 2),
       "ASX_decode: Failed to decode key\n"},
      {kFull, ints({2003, 55}), "ASX_decode: Failed to decode CV_VarAttributedListLocate\n"},
      {kFast, "", "ASX_decodeFastPath: Failed to decode locate\n"},
      {kFast, ints({0}), "ASX_decodeFastPath: Failed to decode refreshRoute\n"},
      {kFast, ints({0, 1}), "ASX_decodeFastPath: Failed to decode key\n"},
      {kFast, ints({0, 1}) + str_elem("a"), "ASX_decodeFastPath: Failed to decode type\n"},
      {kFast, ints({0, 1}) + str_elem("a") + ints({6}), "ASX_decodeFastPath: Failed to decode object\n"},
      {kFast, ints({0, 1}) + str_elem("a") + ints({6}) + xstr("a") + ints({1}),
       "ASX_decodeFastPath: Failed to decode attribute\n"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, because the text is compared as a whole: exactly one message is
    // expected per failure, with nothing added by the later stages.
    CaptureLog log(D_ALWAYS);
    MachineSet got;
    auto d = decoder(c.body);
    EXPECT_EQ(route_set(c.form, got, *d), 0) << c.message;
    EXPECT_EQ(log.text(), c.message);
  }
}

}  // namespace
