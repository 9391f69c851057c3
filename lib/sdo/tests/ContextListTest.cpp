/*
 * Checks how ContextList sends, receives, merges and frees its elements, in the tagged full form
 * (route) and the compact fast form (routeFastPath). Small Context classes stand in for elements
 * and count their live objects, locks and allocations, while byte builders spell out the expected
 * wire image independently of the list code. Most tests encode a list into a memory buffer, then
 * compare the bytes or decode them into a second list and look at its contents, reference counts
 * and policies. The live count is shared by the item classes, and the fixture compares it before
 * and after each test. Locate tests also share the process-wide list of known places, which they
 * must clear before they end.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdo/testing/PeerAt.h"
#include "sdo/testing/WireBytes.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/ContextList.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

using namespace wire_bytes;

namespace {

constexpr CV_Specification kName = 7301;
constexpr CV_Specification kValue = 7302;
constexpr int kItemType = 241;
constexpr int kPlaceType = 242;
constexpr int kStrangerType = 243;
// No registrar in these tests covers this code, so a body that carries it makes the reader fail at
// the point where it would create the item.
constexpr int kUnknownType = 9999;

// A null element gives an empty string, so callers can compare keys without a check of their own.
std::string text_of(Element* e) {
  string t;
  if (e) e->to_string(t);
  return t.c_str();
}

// A named item: keyed by its name, routed as a name and a value.
class Item : public Context {
 public:
  // Each constructor adds one and the destructor takes one off, so the difference between two
  // readings is the number of items leaked or still held. Place derives from Item and is counted
  // here too; a new constructor must keep the count.
  static int live;
  static int read_locks;
  static int unlocks;

  Item() { ++live; }
  explicit Item(const char* n, int v = 0) : name(n), value(v) { ++live; }
  ~Item() override { --live; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(kItemType); }
  Element* key() { return Element::allocate_string(name); }
  int matches(Element* k) { return text_of(k) == name.c_str(); }
  int enableRoute() { return enabled; }

  // The full form: two id and value pairs, whose ids do_insert recognizes on the way back. The &&
  // chain stops at the first failed write, but both temporary elements are released afterwards
  // whatever the result.
  int encode(CvStream& s) override {
    if (fail_writes) return 0;
    Element* n = Element::allocate_string(name);
    Element* v = Element::allocate_int(value);
    int a = kName, b = kValue;
    int ok = s.route(a) && s.route(n) && s.route(b) && s.route(v);
    n->deallocate();
    v->deallocate();
    return ok;
  }
  // Called with one decoded field at a time. A null element or an id other than these two changes
  // nothing and still answers 1, so an odd field does not end the decoding.
  int do_insert(CV_Specification id, Element* e) override {
    if (e && id == kName) e->to_string(name);
    if (e && id == kValue) e->to_int(value);
    return 1;
  }
  // One body serves both directions: the stream's mode decides whether name and value are written
  // or filled in. fail_writes counts only while encoding, so it cannot upset a read.
  int routeFastPath(CvStream& s) override {
    if (s.encoding() && fail_writes) return 0;
    return s.route(name) && s.route(value);
  }
  // The lock hooks only count. Tests compare the two totals to see that an item's lock is released
  // even when writing that item fails.
  void contextReadLock(CvStream*) override { ++read_locks; }
  void contextUnLock(CvStream*) override { ++unlocks; }

  string name;
  int value = 0;
  int enabled = 1;
  bool fail_writes = false;
};
int Item::live = 0;
int Item::read_locks = 0;
int Item::unlocks = 0;
// Decoding starts from the type code alone, so the maker builds an empty item whose fields are
// then filled from the stream.
ContextRegistrar g_item(kItemType, []() -> Context* { return new Item; });

// An item the process already knows by name: locate finds it among the known
// places (handing the caller a reference), allocate makes a new one.
class Place : public Item {
 public:
  // Holds plain pointers without references and lives as long as the process. A test that adds an
  // object must keep it alive meanwhile and clear the vector before its own reference goes, or the
  // next locate would follow a dangling pointer.
  static std::vector<Place*>& known() {
    static std::vector<Place*> k;
    return k;
  }
  static int allocations;

  using Item::Item;
  CV_Type sub_type() const override { return static_cast<CV_Type>(kPlaceType); }

  // The first match wins. The reference taken here belongs to the caller, so a list that keeps no
  // references has to give it back; otherwise the count of a known place would creep up by one
  // with each received list.
  static Place* locate(Element& key) {
    for (Place* p : known())
      if (p->matches(&key)) {
        p->get_ref("locate");
        return p;
      }
    return nullptr;
  }
  // Counts its calls so that tests can tell this route from the registered maker, which also
  // yields a new Place but leaves the counter alone.
  static Place* allocate(Element& key) {
    ++allocations;
    return new Place(text_of(&key).c_str());
  }
};
int Place::allocations = 0;
ContextRegistrar g_place(kPlaceType, []() -> Context* { return new Place; });

// A registered context of another class: no list of items may take it in.
class Stranger : public Context {
 public:
  CV_Type sub_type() const override { return static_cast<CV_Type>(kStrangerType); }
  // Reads one int, so the bytes {kStrangerType, 0} form a complete item in the fast form. The list
  // then has to refuse it for its class and not for missing data.
  int routeFastPath(CvStream& s) override {
    int v = 0;
    return s.route(v);
  }
};
ContextRegistrar g_stranger(kStrangerType, []() -> Context* { return new Stranger; });

using ItemList = ContextList<Item>;
using PlaceList = ContextList<Place>;
using cursor_t = ItemList::cursor_t;

// A list that counts its hooks.
class CountingList : public ItemList {
 public:
  void actionOnInsert(Item*) override { ++inserted; }
  void actionOnDelete(Item*) override { ++deleted; }
  int inserted = 0;
  int deleted = 0;
};

// An object the test holds a reference on for its whole scope.
template <class T>
struct Held : Ref<T> {
  // A new object starts with a count of 0 and Ref adds one. An item held only here therefore shows
  // display_ref() 1, and 2 once a list with references has taken it in.
  template <class... A>
  explicit Held(A&&... a) : Ref<T>(new T(std::forward<A>(a)...), "test") {}
};


// Closes the items of a full list and of a fast list in marker form. It has the same shape as a
// string key, so a reader meets it where the next key would stand.
const std::string kMarker = str_elem(".end of context list.");

// The type code, then each field's id before its value, then 0 to end the fields. For ("a", 5)
// that is 241, 7301, "a", 7302, 5, 0, with "a" and 5 written as elements.
std::string item_full(const std::string& name, int value, int type = kItemType) {
  return ints({type, kName}) + str_elem(name) + ints({kValue}) + int_elem(value) + ints({0});
}
std::string keyed_full(const std::string& name, int value, int type = kItemType) {
  return str_elem(name) + item_full(name, value, type);
}
// The fast form carries no field ids and no closing 0, and the name goes as a bare string instead
// of an element. Reader and writer must therefore agree on the order of the fields.
std::string keyed_fast(const std::string& name, int value, int type = kItemType) {
  return str_elem(name) + ints({type}) + xstr(name) + ints({value});
}
// The settings of the full form with the items that follow them.
std::string full_list(int locate, int owner, int mode, const std::string& items) {
  // The settings come before the items because the receiver needs the policies and the refresh
  // mode before it merges the first one. The final 0 ends the list's own fields, just as it does
  // for an item.
  return ints({5004}) + int_elem(locate) + ints({5003}) + int_elem(owner) + ints({5002}) + int_elem(mode) +
         ints({5001}) + items + kMarker + ints({0});
}

template <class L>
void add(L& list, decltype(list.first()) o) {
  // The cursor is only needed for the call, since insert_last does not depend on where it stood.
  // The type of o follows from the list and is not deduced, which is what lets a caller pass a
  // plain nullptr.
  typename L::cursor_t c = nullptr;
  list.insert_last(o, c);
}

// "name=value" for each listed element in order.
template <class L>
std::vector<std::string> contents(L& list) {
  std::vector<std::string> out;
  // A null cursor makes next start at the first element. The walk ends at the first null it gets,
  // so an empty link in the middle would hide whatever follows it.
  typename L::cursor_t c = nullptr;
  while (Item* o = list.next(c)) out.push_back(std::string(o->name.c_str()) + "=" + std::to_string(o->value));
  return out;
}
using Names = std::vector<std::string>;

enum Form { kFull, kFast };
const char* form_name(Form f) {
  return f == kFull ? "full" : "fast";
}
// The same call writes or reads, depending on whether the stream was set to encode or decode.
template <class L>
int route_list(Form f, L& list, CvStream& s) {
  return f == kFull ? list.route(s) : list.routeFastPath(s);
}

// Every test ends with all the items it made gone.
class ContextListTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = Item::live; }
  // Runs after the test body has returned, when its local lists and held items are already
  // destroyed, so what is still counted here was left behind.
  void TearDown() override { EXPECT_EQ(Item::live, live_); }

 private:
  int live_ = 0;
};

// Takes over the element and releases it. A null element or a failed conversion gives -1, which
// differs from both policy values, 0 and 1.
int int_of(Element* e) {
  int v = -1;
  EXPECT_NE(e, nullptr);
  if (e) {
    EXPECT_EQ(e->type(), CV_IntegerType);
    EXPECT_TRUE(e->to_int(v));
    e->deallocate();
  }
  return v;
}

TEST_F(ContextListTest, NewListOwnsLocatesCountsReferencesAndFetchAnswersThePolicies) {
  ItemList list;
  EXPECT_EQ(list.owner, 1);
  EXPECT_EQ(list.locate, 1);
  EXPECT_TRUE(list._refcnt);
  EXPECT_EQ(list.size(), 0);
  EXPECT_EQ(list.type(), CV_ContextType);
  EXPECT_EQ(int_of(list.fetch(CV_VarContextListOwner)), 1);
  EXPECT_EQ(int_of(list.fetch(CV_VarContextListLocate)), 1);
  list.notOwner();
  list.donotLocate();
  list.noReferences();
  EXPECT_EQ(list.owner, 0);
  EXPECT_EQ(list.locate, 0);
  EXPECT_FALSE(list._refcnt);
  EXPECT_EQ(int_of(list.fetch("CV_VarContextListOwner")), 0);
  EXPECT_EQ(int_of(list.fetch("CV_VarContextListLocate")), 0);
  list.isOwner();
  list.doLocate();
  EXPECT_EQ(list.owner, 1);
  EXPECT_EQ(list.locate, 1);
}

// fetch answers null for an identifier it does not know, while insert answers 1 even then:
// decoding goes on past a field this list cannot use. insert reports to stderr as well as to the
// log, so both are captured.
TEST_F(ContextListTest, UnknownIdentifiersAreReportedAndInsertStillAnswersOne) {
  ItemList list;
  std::string prog = dprintf_command();
  {
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(list.fetch(CV_VarContextListRefreshRoute), nullptr);
    EXPECT_EQ(log.text(),
              prog + ": 2539-591 CV_VarContextListRefreshRoute (5002) not recognized by fetch()\n");
  }
  {
    CaptureLog log(D_ALWAYS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(list.insert(CV_VarContextListRefreshRoute, Element::allocate_int(0)), 1);
    EXPECT_EQ(list.insert(7777, Element::allocate_int(0)), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        err.rfind("CV_VarContextListRefreshRoute(5002) not recognized by int ContextList<Object>::insert(",
                  0),
        0u)
        << err;
    EXPECT_NE(err.find("Item"), std::string::npos) << err;
    EXPECT_NE(err.find("\n(7777) not recognized by int ContextList<Object>::insert("), std::string::npos)
        << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(log.text(), prog +
                              ": 2539-592 CV_VarContextListRefreshRoute (5002) not recognized by insert()\n" +
                              prog + ": 2539-592  (7777) not recognized by insert()\n");
  }
  EXPECT_EQ(list.insert(CV_VarContextListOwner, Element::allocate_int(0)), 1);
  EXPECT_EQ(list.insert(CV_VarContextListLocate, Element::allocate_int(0)), 1);
  // Neither a string that is no number nor a missing element is an error here. Both answer 1 and
  // leave the policy at the 0 set just before.
  EXPECT_EQ(list.insert(CV_VarContextListOwner, Element::allocate_string("x")), 1);
  EXPECT_EQ(list.insert(CV_VarContextListLocate, nullptr), 1);
  EXPECT_EQ(list.owner, 0);
  EXPECT_EQ(list.locate, 0);

  // An unknown field inside a received list is skipped.
  testing::internal::CaptureStderr();
  // The list's own type code is left out, because route on a list starts directly with the field
  // ids. Field 7777 with its value 3 comes first, so a reader that failed to consume the value
  // would lose step before the settings.
  auto d = decoder(ints({7777}) + int_elem(3) + full_list(1, 0, 1, keyed_full("a", 1)));
  EXPECT_TRUE(list.route(*d));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(contents(list), (Names{"a=1"}));

  // This style starts the test program afresh for the child process instead of carrying on after a
  // plain fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(list.insert(CV_VarContextListItems, nullptr), "");
}

TEST_F(ContextListTest, EmptyingAndRemovingFollowTheOwnerAndReferencePolicies) {
  {  // owner 1: the list's reference is the only one, so every element goes
    int before = Item::live;
    CountingList list;
    for (const char* n : {"a", "b", "c"}) add(list, new Item(n));
    EXPECT_EQ(list.first()->display_ref(), 1);
    list.clearList();
    EXPECT_EQ(Item::live, before);
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(list.inserted, 3);
    EXPECT_EQ(list.deleted, 3);
  }
  Held<Item> a("a"), b("b"), c("c");
  {  // owner 1, with or without references: an element others hold outlives
     // the list, with its count back where it was; one nobody holds goes
    for (bool references : {true, false}) {
      SCOPED_TRACE(references ? "with references" : "without references");
      // Read while a, b and c are already alive, so returning to this number shows that "mine" was
      // deleted and a was spared.
      int before = Item::live;
      {
        CountingList list;
        if (!references) list.noReferences();
        add(list, a.get());
        add(list, new Item("mine"));
        EXPECT_EQ(a->display_ref(), references ? 2 : 1);
        list.clearList();
        EXPECT_EQ(a->display_ref(), 1);
        EXPECT_EQ(Item::live, before);
        EXPECT_EQ(list.deleted, 2);
        add(list, b.get());
        add(list, new Item("also mine"));
      }
      EXPECT_EQ(b->display_ref(), 1);  // destroying the list spares it too
      EXPECT_EQ(Item::live, before);
    }
  }
  {  // owner 0 with references: one reference each
    CountingList list;
    list.notOwner();
    for (Item* o : {a.get(), b.get(), c.get()}) add(list, o);
    EXPECT_EQ(a->display_ref(), 2);
    list.clearList();
    for (Item* o : {a.get(), b.get(), c.get()}) EXPECT_EQ(o->display_ref(), 1);
    EXPECT_EQ(list.deleted, 3);
  }
  {  // neither: only unlinked
    CountingList list;
    list.notOwner();
    list.noReferences();
    for (Item* o : {a.get(), b.get(), c.get()}) add(list, o);
    EXPECT_EQ(a->display_ref(), 1);
    list.clearList();
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(list.deleted, 3);
  }
  {  // an empty link stops the emptying; what follows stays listed
    CountingList list;
    list.notOwner();
    add(list, a.get());
    add(list, nullptr);
    add(list, b.get());
    // The hook is not called for the null, hence 2 and not 3. clearList then releases a, takes out
    // the null and stops, which leaves b as the one listed element with its count still at 2.
    // Destroying the list at the end of the block brings b back to 1.
    EXPECT_EQ(list.inserted, 2);
    list.clearList();
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(b->display_ref(), 2);
    EXPECT_EQ(list.size(), 1);
  }
  EXPECT_EQ(b->display_ref(), 1);
  {  // delete_elem unlinks and drops a reference but never deletes, even as owner
    CountingList list;
    add(list, a.get());
    add(list, b.get());
    cursor_t cur = nullptr;
    list.delete_elem(b.get(), cur);
    EXPECT_EQ(b->display_ref(), 1);
    EXPECT_EQ(list.deleted, 1);
    list.delete_elem(b.get(), cur);  // no longer listed: the list holds no reference of it to drop
    list.delete_elem(c.get(), cur);
    EXPECT_EQ(b->display_ref(), 1);
    EXPECT_EQ(c->display_ref(), 1);
    EXPECT_EQ(list.deleted, 1);
    EXPECT_EQ(contents(list), (Names{"a=0"}));
    list.notOwner();
  }
}

TEST_F(ContextListTest, ListHelpersKeepTheHooksAndReferences) {
  Held<Item> a("a"), b("b"), c("c"), d("d");
  CountingList list, other;
  list.notOwner();
  other.notOwner();
  EXPECT_EQ(list.first(), nullptr);
  EXPECT_EQ(list.last(), nullptr);
  EXPECT_EQ(list.delete_last(), nullptr);
  cursor_t cur = nullptr;
  list.insert_last(b.get(), cur);
  list.insert_first(a.get(), cur);
  // An insertion moves the cursor to the new element.
  EXPECT_EQ(list.curr(cur), a.get());
  list.insert_last(c.get(), cur);
  EXPECT_EQ(list.first(), a.get());
  EXPECT_EQ(list.last(), c.get());
  EXPECT_EQ(list.size(), 3);
  EXPECT_EQ(list.inserted, 3);
  EXPECT_EQ(b->display_ref(), 2);

  std::vector<Item*> v{d.get()};
  // The vector is replaced, not appended to: d, which it held before the call, is gone afterwards.
  list.to_vector(v);
  EXPECT_EQ(v, (std::vector<Item*>{a.get(), b.get(), c.get()}));

  other.insert_last(list);
  other.insert_first(list);
  EXPECT_EQ(contents(other), (Names{"a=0", "b=0", "c=0", "a=0", "b=0", "c=0"}));
  // One reference from the test, one from list and two from other, which now lists a twice.
  // Inserting one list into another shares the elements and leaves the source as it was.
  EXPECT_EQ(a->display_ref(), 4);
  EXPECT_EQ(contents(list).size(), 3u);

  list.reset(cur);
  EXPECT_EQ(list.next(cur), a.get());
  EXPECT_EQ(list.next(cur), b.get());
  // Despite its name this removes the element the cursor stands on, here b, and leaves the cursor
  // so that next goes on to c. The count of b falls from 4 to 3.
  list.delete_next(cur);
  EXPECT_EQ(list.next(cur), c.get());
  EXPECT_EQ(b->display_ref(), 3);
  EXPECT_EQ(list.delete_first(), a.get());
  EXPECT_EQ(list.delete_last(), c.get());
  EXPECT_EQ(list.size(), 0);
  EXPECT_EQ(list.deleted, 3);
  EXPECT_EQ(a->display_ref(), 3);

  list.transfer(other);
  EXPECT_EQ(other.size(), 0);
  EXPECT_EQ(other.deleted, 6);
  EXPECT_EQ(contents(list).size(), 6u);
  // transfer hands the elements over: other drops its two references to a and list takes two, so
  // with the test's own the count stays 3. The delete hook of the source runs once for each of the
  // six.
  EXPECT_EQ(a->display_ref(), 3);

  list.destroy(cur);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(list.size(), 0);
  for (Item* o : {a.get(), b.get(), c.get()}) EXPECT_EQ(o->display_ref(), 1);
}

// a=5, a disabled item, b=7.
struct ThreeItems {
  ThreeItems() {
    hidden->enabled = 0;
    list.notOwner();
    for (Item* o : {a.get(), hidden.get(), b.get()}) add(list, o);
  }
  // The items are declared before the list, so they exist when the constructor body lists them.
  // They also outlive the list, because members are destroyed in reverse order.
  Held<Item> a{"a", 5}, hidden{"hidden", 9}, b{"b", 7};
  ItemList list;
};
const std::string kTwoFull = keyed_full("a", 5) + keyed_full("b", 7);
const std::string kTwoFast = keyed_fast("a", 5) + keyed_fast("b", 7);

TEST_F(ContextListTest, WireFormsAreByteExactAndLeaveDisabledItemsOut) {
  ItemList empty;
  EXPECT_EQ(encode_record([&](CvStream& s) { return empty.routeFastPath(s); }), ints({1, 1, 1}) + kMarker);
  EXPECT_EQ(encode_record([&](CvStream& s) { return empty.route(s); }), full_list(1, 1, 1, ""));

  ThreeItems t;
  int locks = Item::read_locks;
  EXPECT_EQ(encode_record([&](CvStream& s) { return t.list.route(s); }), full_list(1, 0, 1, kTwoFull));
  EXPECT_EQ(encode_record([&](CvStream& s) { return t.list.routeFastPath(s); }),
            ints({1, 0, 1}) + kTwoFast + kMarker);
  // The count stands in the place of the closing marker. It is 2 although three items are listed,
  // since the disabled one must be left out of the count as well as the bytes; a reader would
  // otherwise wait for a third item.
  EXPECT_EQ(encode_record([&](CvStream& s) { return t.list.encodeFastPathToPreTamarind(s); }),
            ints({1, 0, 1, 2}) + kTwoFast);
  // Three encodings of two enabled items make six locks. The disabled item is not locked at all.
  EXPECT_EQ(Item::read_locks, locks + 6);
  EXPECT_EQ(Item::unlocks, Item::read_locks);

  // The stream's settings choose what is sent.
  struct Case {
    // A stream setting of 2 means that the list's own value is sent, so owner 2 gives 0 here. Zero
    // sends 0 and the other values send 1, as owner 3 and locate 5 show. The refresh mode is
    // passed on unchanged, even 7.
    int list_locate, list_owner, mode;
    int locate_sent, owner_sent;
  } cases[] = {{2, 2, 2, 1, 0}, {0, 3, 0, 0, 1}, {5, 0, 7, 1, 0}, {1, 1, 1, 1, 1}};
  for (const auto& c : cases) {
    auto settle = [&](CvStream& s) {
      s.routeListLocate(c.list_locate);
      s.routeListOwner(c.list_owner);
      s.refreshRoute(c.mode);
    };
    std::string full = encode_record([&](CvStream& s) {
      settle(s);
      return t.list.route(s);
    });
    std::string fast = encode_record([&](CvStream& s) {
      settle(s);
      return t.list.routeFastPath(s);
    });
    EXPECT_EQ(full, full_list(c.locate_sent, c.owner_sent, c.mode, kTwoFull))
        << c.list_locate << c.list_owner;
    EXPECT_EQ(fast, ints({c.locate_sent, c.owner_sent, c.mode}) + kTwoFast + kMarker);
  }
}

TEST_F(ContextListTest, PeerVersionChoosesTheForm) {
  ThreeItems t;
  const std::string complete = full_list(1, 0, 1, kTwoFull);
  // Cuts the leading id 5004 and its int element, which leaves a list that starts with Owner.
  const std::string without_locate = complete.substr(ints({5004}).size() + int_elem(1).size());
  const std::string marker_form = ints({1, 0, 1}) + kTwoFast + kMarker;
  const std::string count_first = ints({1, 0, 1, 2}) + kTwoFast;
  const std::string count_first_old = ints({0, 1, 2}) + kTwoFast;
  // The rows sit on both sides of each boundary. Below 100 the Locate setting is left out of both
  // forms and the fast one is led by a count; from 100 Locate is sent; from 200 the fast form ends
  // with the marker. A peer whose version was not learnt is treated like the oldest.
  struct Case {
    int version;
    const std::string& full;
    const std::string& fast;
  } cases[] = {
      {kNeverLearnt, without_locate, count_first_old},
      {99, without_locate, count_first_old},
      {100, complete, count_first},
      {199, complete, count_first},
      {200, complete, marker_form},
      {CV_PROTOCOL_VERSION, complete, marker_form},
  };
  for (const auto& c : cases) {
    PeerAt peer(c.version);
    EXPECT_EQ(encode_record([&](CvStream& s) { return t.list.route(s); }), c.full) << c.version;
    EXPECT_EQ(encode_record([&](CvStream& s) { return t.list.routeFastPath(s); }), c.fast) << c.version;
  }
  Thread::initialize();
  EXPECT_EQ(encode_record([&](CvStream& s) { return t.list.routeFastPath(s); }), marker_form);
}

TEST_F(ContextListTest, SettingsSentFromTheListAreTracedAsRouted) {
  ItemList list;
  CaptureLog log(D_ROUTE);
  encode_record([&](CvStream& s) { return list.route(s); });
  std::string text = log.text();
  std::string prog = dprintf_command();
  EXPECT_EQ(
      text.find(prog +
                ": Routed CV_VarContextListLocate (5004) in int ContextList<Object>::encode(CvStream&)"),
      0u)
      << text;
  EXPECT_NE(
      text.find("\n" + prog + ": Routed CV_VarContextListOwner (5003) in int ContextList<Object>::encode("),
      std::string::npos)
      << text;
  // Now the stream dictates both settings. Nothing is taken from the list, so nothing may be
  // traced.
  log.clear();
  encode_record([&](CvStream& s) {
    s.routeListOwner(1);
    s.routeListLocate(0);
    return list.route(s);
  });
  EXPECT_EQ(log.text(), "");
}

TEST_F(ContextListTest, WritingStopsAtTheFirstItemThatFails) {
  ThreeItems t;
  t.hidden->enabled = 1;
  t.hidden->fail_writes = true;
  int locks = Item::read_locks;
  for (Form f : {kFull, kFast}) {
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    EXPECT_EQ(route_list(f, t.list, s), 0) << form_name(f);
    s.endofrecord(1);
    // The first four bytes precede the record's contents and are not part of the list.
    std::string bytes = buf->bytes().substr(4);
    std::string before =
        f == kFull ? full_list(1, 0, 1, keyed_full("a", 5)) : ints({1, 0, 1}) + keyed_fast("a", 5);
    // full_list ends with the marker and a 4-byte 0, which a writer that failed midway does not
    // send, so that tail is cut off. The expected fast text was built without a tail.
    before = before.substr(0, before.size() - (f == kFull ? kMarker.size() + 4 : 0));
    EXPECT_EQ(bytes.rfind(before, 0), 0u) << form_name(f);
    EXPECT_EQ(bytes.find(str_elem("b")), std::string::npos) << form_name(f);
    EXPECT_EQ(bytes.find(kMarker), std::string::npos) << form_name(f);
  }
  // Two forms times two items, a and the failing one. b is not locked because writing stops before
  // it.
  EXPECT_EQ(Item::read_locks, locks + 4);
  EXPECT_EQ(Item::unlocks, Item::read_locks);
}

TEST_F(ContextListTest, ListsRoundTripThroughMemoryAndASocketPair) {
  ThreeItems t;
  struct Case {
    Form form;
    int version;
  } cases[] = {{kFull, kNoPeerVersion},
               {kFast, kNoPeerVersion},
               {kFast, CV_VERSION_CONTEXT_LIST_MARKER - 1},
               {kFull, CV_VERSION_CONTEXT_LIST_LOCATE - 1}};
  for (const auto& c : cases) {
    // Stays in scope for both encoding and decoding. The bytes do not say which fast form they
    // use, so the reader must work under the same peer version as the writer.
    std::unique_ptr<PeerAt> peer;
    if (c.version != kNoPeerVersion) peer = std::make_unique<PeerAt>(c.version);
    auto* buf = new BufferFileDesc;
    CvStream out(buf);
    out.encode();
    ASSERT_TRUE(route_list(c.form, t.list, out));
    ASSERT_TRUE(out.endofrecord(1));
    CvStream in(new BufferFileDesc(buf->bytes()));
    in.decode();
    ItemList got;
    ASSERT_TRUE(route_list(c.form, got, in)) << form_name(c.form) << c.version;
    EXPECT_EQ(contents(got), (Names{"a=5", "b=7"})) << form_name(c.form) << c.version;
    EXPECT_EQ(got.owner, 0);
    EXPECT_NE(got.first(), t.a.get());
  }

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CvStream out(new FileDesc(sv[0]));
  CvStream in(new FileDesc(sv[1]));
  out.encode();
  in.decode();
  int sentinel = 4242;
  // Both forms and a sentinel share one record. Each reader must stop exactly at the end of its
  // own list, or the next one would start in the wrong place and 4242 would not come out.
  ASSERT_TRUE(t.list.route(out) && t.list.routeFastPath(out) && out.route(sentinel) && out.endofrecord(1));
  ItemList full, fast;
  int got = 0;
  ASSERT_TRUE(full.route(in));
  ASSERT_TRUE(fast.routeFastPath(in));
  ASSERT_TRUE(in.route(got));
  EXPECT_EQ(got, 4242);
  EXPECT_EQ(contents(full), (Names{"a=5", "b=7"}));
  EXPECT_EQ(contents(fast), (Names{"a=5", "b=7"}));
}

// What one refresh mode does to a receiver holding x=1, b=2 and a second b=3
// when a=10, b=20, c=30 arrive.
TEST_F(ContextListTest, EveryRefreshModeMergesAsItSays) {
  // An update goes to the first element whose key matches, so b=2 becomes b=20 and the second b
  // keeps 3. UPDATE_OR_APPEND adds the unmatched a and c at the end, while UPDATE_ONLY drops them.
  // A mode outside the named ones appends everything without matching, which can leave duplicates.
  struct Case {
    int mode;
    int sender_owner;
    Names after;
  } cases[] = {
      {NetRecordStream::CLEAR_LIST, 1, {"a=10", "b=20", "c=30"}},
      {NetRecordStream::CLEAR_LIST, 0, {"a=10", "b=20", "c=30"}},
      {NetRecordStream::UPDATE_OR_APPEND, 0, {"x=1", "b=20", "b=3", "a=10", "c=30"}},
      {NetRecordStream::UPDATE_ONLY, 0, {"x=1", "b=20", "b=3"}},
      {3, 0, {"x=1", "b=2", "b=3", "a=10", "b=20", "c=30"}},
      {-1, 0, {"x=1", "b=2", "b=3", "a=10", "b=20", "c=30"}},
      {0x7fffffff, 0, {"x=1", "b=2", "b=3", "a=10", "b=20", "c=30"}},
  };
  for (Form f : {kFull, kFast}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(form_name(f)) + " mode " + std::to_string(c.mode) + " owner " +
                   std::to_string(c.sender_owner));
      Held<Item> sa("a", 10), sb("b", 20), sc("c", 30);
      ItemList sender;
      sender.notOwner();
      for (Item* o : {sa.get(), sb.get(), sc.get()}) add(sender, o);
      sender.owner = c.sender_owner;
      auto* buf = new BufferFileDesc;
      CvStream out(buf);
      out.encode();
      out.refreshRoute(c.mode);
      int sentinel = 77;
      ASSERT_TRUE(route_list(f, sender, out) && out.route(sentinel) && out.endofrecord(1));
      sender.notOwner();

      CvStream in(new BufferFileDesc(buf->bytes()));
      in.decode();
      // Gives the stream a mode of its own before the read, so that restoring it can be told apart
      // from keeping the mode that arrived.
      in.refreshRoute(NetRecordStream::UPDATE_ONLY);
      ItemList receiver;
      std::unique_ptr<Held<Item>> x, b, b2;
      // With owner 1 nobody else holds the old items, so clearing has to delete them. Otherwise
      // the test holds them to read their counts later. b stays null in the first case, so a new
      // row with sender_owner 1 must use CLEAR_LIST, or the checks below would dereference it.
      if (c.sender_owner) {
        for (Item* o : {new Item("x", 1), new Item("b", 2), new Item("b", 3)}) add(receiver, o);
      } else {
        x = std::make_unique<Held<Item>>("x", 1);
        b = std::make_unique<Held<Item>>("b", 2);
        b2 = std::make_unique<Held<Item>>("b", 3);
        for (Item* o : {x->get(), b->get(), b2->get()}) add(receiver, o);
      }
      int live = Item::live;
      ASSERT_TRUE(route_list(f, receiver, in));
      int got = 0;
      ASSERT_TRUE(in.route(got));
      EXPECT_EQ(got, 77);
      EXPECT_EQ(contents(receiver), c.after);
      EXPECT_EQ(receiver.owner, c.sender_owner);
      // A full-form list gives the stream its mode back; the fast form leaves
      // the received one.
      EXPECT_EQ(in.refreshRoute(), f == kFull ? NetRecordStream::UPDATE_ONLY : c.mode);
      // The number of objects the read should add. Clearing keeps none of the old three, so 3 - 0
      // = 3; UPDATE_OR_APPEND gives 5 - 3 = 2, UPDATE_ONLY 3 - 3 = 0 and an unnamed mode 6 - 3 =
      // 3.
      int fresh = static_cast<int>(c.after.size()) - (c.mode == NetRecordStream::CLEAR_LIST ? 0 : 3);
      if (c.mode == NetRecordStream::CLEAR_LIST && c.sender_owner) {
        EXPECT_EQ(Item::live, live - 3 + fresh);  // the old elements were deleted
      } else {
        EXPECT_EQ(Item::live, live + fresh);  // nothing read and thrown away is left behind
        // Only the test's reference is left after clearing; otherwise the list holds a second one.
        int listed = c.mode == NetRecordStream::CLEAR_LIST ? 1 : 2;
        EXPECT_EQ((*b)->display_ref(), listed);
        if (c.mode == NetRecordStream::UPDATE_OR_APPEND || c.mode == NetRecordStream::UPDATE_ONLY) {
          cursor_t cur = nullptr;
          receiver.next(cur);
          EXPECT_EQ(receiver.next(cur), b->get());  // updated in place
        }
      }
    }
  }
}

TEST_F(ContextListTest, LocateSuppliesTheKnownObjectAndAllocateMakesOnesInTheFullForm) {
  Held<Place> known("known", 1);
  Place::known().push_back(known.get());
  struct Case {
    Form form;
    int locate;
    bool references;
  } cases[] = {{kFull, 1, true},  {kFast, 1, true}, {kFull, 1, false},
               {kFast, 1, false}, {kFull, 0, true}, {kFast, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(form_name(c.form)) + " locate " + std::to_string(c.locate) +
                 (c.references ? " with references" : " without references"));
    Held<Place> sk("known", 50), sn("new", 60);
    PlaceList sender;
    sender.notOwner();
    sender.locate = c.locate;
    for (Place* p : {sk.get(), sn.get()}) add(sender, p);
    auto* buf = new BufferFileDesc;
    CvStream out(buf);
    out.encode();
    ASSERT_TRUE(route_list(c.form, sender, out) && out.endofrecord(1));

    CvStream in(new BufferFileDesc(buf->bytes()));
    in.decode();
    PlaceList receiver;
    if (!c.references) receiver.noReferences();
    int refs = known->display_ref();
    int allocations = Place::allocations;
    ASSERT_TRUE(route_list(c.form, receiver, in));
    EXPECT_EQ(contents(receiver), (Names{"known=50", "new=60"}));
    Place* first = receiver.first();
    if (c.locate) {
      EXPECT_EQ(first, known.get());
      // locate returned the object with a reference already taken. A counting list keeps that one
      // and adds no other; a list without references must have dropped it.
      EXPECT_EQ(known->display_ref(), refs + (c.references ? 1 : 0));
    } else {
      EXPECT_NE(first, known.get());
      EXPECT_EQ(known->value, 1);
    }
    // allocate is used only by the full form with locate off, once for each of the two items. The
    // fast form makes its objects through the registered maker.
    EXPECT_EQ(Place::allocations, allocations + (c.form == kFull && !c.locate ? 2 : 0));
    if (!c.references) {
      // Nobody holds the new one: the test frees it.
      Place* made = receiver.last();
      // The pointer is saved first because destroy empties the list. destroy does not delete the
      // new object, since the list took Owner 0 from the sender. The rows without references all
      // use locate, so the first element is the known one and only the last needs freeing.
      PlaceList::cursor_t cur = nullptr;
      receiver.destroy(cur);
      delete made;
    }
    known->value = 1;
  }
  // The vector outlives this test, but the object it points to does not.
  Place::known().clear();
}

// A located object belongs to whoever keeps it known. A received list that
// took it through locate and also took the sender's Owner 1 must not end it.
TEST_F(ContextListTest, EmptyingAReceivedOwnerListLeavesLocatedObjectsToTheirHolder) {
  Held<Place> known("known", 1);
  Place::known().push_back(known.get());
  for (Form f : {kFull, kFast}) {
    for (bool references : {true, false}) {
      for (bool by_clear : {true, false}) {
        SCOPED_TRACE(std::string(form_name(f)) + (references ? " with references" : " without references") +
                     (by_clear ? ", emptied" : ", destroyed"));
        Held<Place> sk("known", 50), sn("new", 60);
        PlaceList sender;  // owner 1, locate 1: what a received list then holds
        for (Place* p : {sk.get(), sn.get()}) add(sender, p);
        auto* buf = new BufferFileDesc;
        CvStream out(buf);
        out.encode();
        ASSERT_TRUE(route_list(f, sender, out) && out.endofrecord(1));
        sender.notOwner();

        CvStream in(new BufferFileDesc(buf->bytes()));
        in.decode();
        int refs = known->display_ref();
        // Read before the receiver exists, so the object made for "new" is the only one that may
        // come and go. The sender's items and the known one are already counted.
        int live = Item::live;
        {
          PlaceList receiver;
          if (!references) receiver.noReferences();
          ASSERT_TRUE(route_list(f, receiver, in));
          ASSERT_EQ(receiver.owner, 1);
          ASSERT_EQ(receiver.first(), known.get());
          EXPECT_EQ(contents(receiver), (Names{"known=50", "new=60"}));
          // Without references nobody holds the new object, so it goes with
          // the list all the same.
          if (references) {
            EXPECT_EQ(receiver.last()->display_ref(), 1);
          }
          if (by_clear) {
            receiver.clearList();
            EXPECT_EQ(receiver.size(), 0);
            EXPECT_EQ(Item::live, live);
          }
        }
        EXPECT_EQ(Item::live, live);
        EXPECT_EQ(known->display_ref(), refs);
        // Emptying the list ends its hold on the object but does not undo the received value,
        // which is why the next round needs it set back to 1.
        EXPECT_EQ(known->value, 50);
        known->value = 1;
      }
    }
  }
  Place::known().clear();
}

TEST_F(ContextListTest, CountFirstListWithNoItemsOnlyTakesThePolicies) {
  // Version 150 selects the fast form that has Locate and a leading count. The body below
  // therefore reads as locate 0, owner 0, the mode, count 0, and then 4242, which belongs to
  // whoever reads next.
  PeerAt peer(150);
  Held<Item> a("a");
  for (int mode : {NetRecordStream::CLEAR_LIST, NetRecordStream::UPDATE_OR_APPEND}) {
    ItemList list;
    add(list, a.get());
    auto d = decoder(ints({0, 0, mode, 0, 4242}));
    ASSERT_TRUE(list.routeFastPath(*d));
    EXPECT_EQ(list.locate, 0);
    EXPECT_EQ(list.owner, 0);
    EXPECT_EQ(list.size(), mode == NetRecordStream::CLEAR_LIST ? 0 : 1);
    // A count of 0 still lets CLEAR_LIST empty the list, so a falls back to the test's own
    // reference. With UPDATE_OR_APPEND it stays listed and keeps 2.
    EXPECT_EQ(a->display_ref(), mode == NetRecordStream::CLEAR_LIST ? 1 : 2);
    int next = 0;
    ASSERT_TRUE(d->route(next));
    EXPECT_EQ(next, 4242);
  }
}

TEST_F(ContextListTest, HostileInputAnswersZeroAndFreesWhatWasNotListed) {
  // Ends with id 5001, so whatever a case appends is read as the list's items, starting with a
  // key.
  const std::string settings =
      ints({5004}) + int_elem(1) + ints({5003}) + int_elem(1) + ints({5002}) + int_elem(1) + ints({5001});
  const std::string fast_settings = ints({1, 1, 1});
  struct Case {
    const char* what;
    Form form;
    int version;  // kNoPeerVersion: no peer machine
    std::string body;
  } cases[] = {
      {"full list never closes", kFull, kNoPeerVersion, settings + keyed_full("a", 1) + keyed_full("b", 2)},
      {"full list never ends its fields", kFull, kNoPeerVersion, settings + keyed_full("a", 1) + kMarker},
      {"full unknown item type", kFull, kNoPeerVersion,
       settings + str_elem("a") + item_full("a", 1, kUnknownType)},
      {"full item of another class", kFull, kNoPeerVersion,
       settings + keyed_full("a", 1) + str_elem("s") + ints({kStrangerType, 0})},
      {"full no item after its key", kFull, kNoPeerVersion, settings + str_elem("a") + ints({CV_NoElement})},
      {"full item truncated", kFull, kNoPeerVersion,
       settings + keyed_full("a", 1) + str_elem("b") + ints({kItemType, kName}) + str_elem("b")},
      {"full refresh mode not an integer", kFull, kNoPeerVersion, ints({5002}) + str_elem("x")},
      {"full key truncated", kFull, kNoPeerVersion, settings + ints({CV_StringType, 40}) + "abc"},
      {"fast list never closes", kFast, kNoPeerVersion,
       fast_settings + keyed_fast("a", 1) + keyed_fast("b", 2)},
      {"fast unknown item type", kFast, kNoPeerVersion,
       fast_settings + keyed_fast("a", 1) + keyed_fast("b", 2, kUnknownType)},
      {"fast item of another class", kFast, kNoPeerVersion,
       fast_settings + keyed_fast("a", 1) + str_elem("s") + ints({kStrangerType, 0})},
      {"fast item truncated", kFast, kNoPeerVersion,
       fast_settings + keyed_fast("a", 1) + str_elem("b") + ints({kItemType}) + xstr("b")},
      {"fast type code missing", kFast, kNoPeerVersion, fast_settings + str_elem("a")},
      {"fast settings truncated", kFast, kNoPeerVersion, ints({1})},
      {"count beyond the items", kFast, CV_VERSION_CONTEXT_LIST_MARKER - 1,
       fast_settings + ints({1000}) + keyed_fast("a", 1)},
      {"count of a huge list", kFast, CV_VERSION_CONTEXT_LIST_MARKER - 1, fast_settings + ints({0x7fffffff})},
      {"count first unknown type", kFast, CV_VERSION_CONTEXT_LIST_MARKER - 1,
       fast_settings + ints({2}) + keyed_fast("a", 1, kUnknownType)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PeerAt> peer;
    if (c.version != kNoPeerVersion) peer = std::make_unique<PeerAt>(c.version);
    int live = Item::live;
    {
      ItemList list;
      auto d = decoder(c.body);
      d->refreshRoute(NetRecordStream::UPDATE_ONLY);
      EXPECT_EQ(route_list(c.form, list, *d), 0);
      // Items read completely before the failure may stay listed and account for the difference.
      // One that was created but not listed would make the live count larger than this sum.
      EXPECT_EQ(Item::live, live + list.size());
      if (c.form == kFull) {
        // The failure must not leave the received mode on the stream, where it would steer the
        // next list read from it.
        EXPECT_EQ(d->refreshRoute(), NetRecordStream::UPDATE_ONLY);
      }
    }
    EXPECT_EQ(Item::live, live);
  }

  // A failed Locate or Owner read leaves the stream updating or appending.
  ItemList list;
  // Holds Locate alone, so the read fails at Owner and no mode arrives. CLEAR_LIST is set
  // beforehand to show that the decoder itself changes the stream's mode.
  auto d = decoder(ints({1}));
  d->refreshRoute(NetRecordStream::CLEAR_LIST);
  EXPECT_EQ(list.decodeFastPath(*d), 0);
  EXPECT_EQ(d->refreshRoute(), NetRecordStream::UPDATE_OR_APPEND);
}

TEST_F(ContextListTest, UpdateOnlyReadsUnmatchedItemsWithoutKeepingThem) {
  // Every unmatched item of both forms is read in full and freed, so the
  // stream stays in step and no object is left behind.
  for (Form f : {kFull, kFast}) {
    SCOPED_TRACE(form_name(f));
    // The receiver is empty, so neither p nor q can match under mode 2. The 99 behind the list
    // comes out right only if both items and the closing bytes were consumed in full.
    std::string body = f == kFull
                           ? full_list(1, 1, 2, keyed_full("p", 1) + keyed_full("q", 2)) + ints({99})
                           : ints({1, 1, 2}) + keyed_fast("p", 1) + keyed_fast("q", 2) + kMarker + ints({99});
    int live = Item::live;
    ItemList list;
    auto d = decoder(body);
    ASSERT_TRUE(route_list(f, list, *d));
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(Item::live, live);
    int next = 0;
    ASSERT_TRUE(d->route(next));
    EXPECT_EQ(next, 99);
  }
}

}  // namespace
