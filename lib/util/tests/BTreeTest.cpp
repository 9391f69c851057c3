/*
 * Exercises BTree through its cursor, BT_Path, from a three-element tree up to one of 100,000. A
 * position lives in a level vector, either the path's own _current_level or a separate Levels, and
 * an insert or delete acts where the last locate call on that vector left it. The tree holds the
 * addresses of Items that each test owns, so those must stay put while the tree refers to them.
 * After changes, Checker reads the nodes directly to confirm the shape, while the walks and the
 * multimap model confirm order and content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "thread/Semaphore.h"
#include "util/BT_Path.h"
#include "util/BTree.h"

namespace {

// Elements are Items ordered by key; `serial` tells equal keys apart.
struct Item {
  int key;
  int serial;
};

// The two arguments differ in kind: the first is a stored Item, the second a bare int, so lookups
// pass &item->key or the address of an int. Comparing instead of subtracting keeps the sign right
// for keys far apart, where a - b could overflow.
int item_key_compare(void* element, void* key) {
  int a = static_cast<Item*>(element)->key;
  int b = *static_cast<int*>(key);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Checks the shape the cursor code relies on: leaves all at the same depth,
// every inner entry holding its node's smallest element, node sizes within
// bounds, the element count right and the elements in key order. Answers
// the elements in tree order.
class Checker {
 public:
  // min_fill is the fewest entries a node below the root may have. The tests pass the tree's
  // old_count, for example 2 for width 3 and 32 for the default width 64.
  Checker(BTree& t, int min_fill) : t_(t), min_fill_(min_fill) {}

  // Depth -1 means no nodes at all, and depth 0 means the root is itself the leaf. The list is
  // rebuilt on each call and returned as a copy, so an earlier answer is not changed by a later
  // check.
  std::vector<Item*> check() {
    out_.clear();
    if (t_.depth < 0) {
      EXPECT_EQ(t_.count, 0);
      EXPECT_EQ(t_.top.sublist, nullptr);
      return out_;
    }
    EXPECT_GT(t_.top.count, 0);
    // The root is exempt from min_fill, but an inner root with a single entry would be a needless
    // level: deletes must replace it by its only child.
    if (t_.depth > 0) {
      EXPECT_GE(t_.top.count, 2) << "an inner root with one entry";
    }
    EXPECT_EQ(t_.top.data, t_.top.sublist[0].data);
    walk(t_.top.sublist, t_.top.count, 0);
    EXPECT_EQ(static_cast<int>(out_.size()), t_.count);
    // Less-or-equal, since equal keys are allowed to stand side by side.
    for (size_t i = 1; i < out_.size(); i++) EXPECT_LE(out_[i - 1]->key, out_[i]->key);
    return out_;
  }

 private:
  // Visits the subtree left to right, so leaf elements reach out_ in tree order. It returns void
  // because ASSERT_NE needs that; a failed assertion leaves only the current call, and the callers
  // above go on with their next entry.
  void walk(BTree::CList* node, int n, int level) {
    EXPECT_LE(n, t_.width);
    if (level > 0) {
      EXPECT_GE(n, min_fill_);
    }
    for (int i = 0; i < n; i++) {
      // Being a leaf is judged by level alone, so a leaf at the wrong depth shows up as a sublist
      // that is set where none should be, or missing where one is needed.
      if (level == t_.depth) {
        EXPECT_EQ(node[i].sublist, nullptr);
        out_.push_back(static_cast<Item*>(node[i].data));
      } else {
        ASSERT_NE(node[i].sublist, nullptr);
        EXPECT_EQ(node[i].data, node[i].sublist[0].data) << "stale smallest element at level " << level;
        walk(node[i].sublist, node[i].count, level + 1);
      }
    }
  }

  BTree& t_;
  int min_fill_;
  std::vector<Item*> out_;
};

std::vector<int> keys_of(const std::vector<Item*>& items) {
  std::vector<int> k;
  for (auto* i : items) k.push_back(i->key);
  return k;
}

// Inserts by the cursor protocol: place the path with locate_value, then
// insert there.
void insert(BT_Path& path, BT_Path::Levels& v, Item* item) {
  // The result is ignored on purpose: a miss leaves the path in the gap where the key belongs, and
  // a hit leaves it on the first equal element, ahead of which the new one goes. That is why the
  // newest duplicate is found first.
  path.locate_value(v, &item->key, nullptr);
  ASSERT_EQ(path.insert_element(v, item), 0);
}

// Uses a level vector of its own, so the position in the path's _current_level survives the walk.
std::vector<int> walk_forward(BT_Path& path) {
  BT_Path::Levels v(0, 5);
  std::vector<int> out;
  for (void* e = path.locate_first(v); e; e = path.locate_next(v)) out.push_back(static_cast<Item*>(e)->key);
  return out;
}

// Collects from the last element to the first and then reverses, so the answer compares directly
// with the ascending list that walk_forward gives.
std::vector<int> walk_backward(BT_Path& path) {
  BT_Path::Levels v(0, 5);
  std::vector<int> out;
  for (void* e = path.locate_last(v); e; e = path.locate_previous(v))
    out.push_back(static_cast<Item*>(e)->key);
  std::reverse(out.begin(), out.end());
  return out;
}

// A small tree (few entries per node) grows several levels with few elements,
// so splits, borrows, merges and root changes all happen in small tests.
void make_small(BTree& t, int width) {
  // Must run while the tree is still empty, as the bounds apply to nodes built later. Width 3
  // gives new_count 1 and old_count 2; width 5 gives 2 and 3; the two always add up to the width.
  t.width = width;
  t.new_count = width / 2;
  t.old_count = (width + 1) / 2;
}

}  // namespace

TEST(BTreeTest, ConstructionSetsTheFrameworkDefaults) {
  BTree t(item_key_compare);
  EXPECT_EQ(t.width, 64);
  EXPECT_EQ(t.depth, -1);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.new_count, 32);
  EXPECT_EQ(t.old_count, 32);
  EXPECT_EQ(t.top.sublist, nullptr);
  EXPECT_EQ(t.top.count, 0);
  EXPECT_EQ(t.compare_values, &item_key_compare);
  BT_Path path(t);
  EXPECT_EQ(path.depth, -1);
  EXPECT_EQ(&path.tree, &t);
  EXPECT_EQ(path._current_level.size(), 0);
}

TEST(BTreeTest, EmptyTreeFindsNothingAndDeletesNothing) {
  BTree t(item_key_compare);
  BT_Path path(t);
  int key = 5;
  EXPECT_EQ(path.locate_first(), nullptr);
  EXPECT_EQ(path.locate_last(), nullptr);
  EXPECT_EQ(path.locate_next(), nullptr);
  EXPECT_EQ(path.locate_previous(), nullptr);
  EXPECT_EQ(path.locate_value(&key, nullptr), nullptr);
  EXPECT_EQ(path.delete_element(), -1);
}

TEST(BTreeTest, MissPlacesThePathWhereTheKeyBelongs) {
  BTree t(item_key_compare);
  BT_Path path(t);
  Item items[] = {{10, 0}, {20, 0}, {30, 0}};
  for (auto& i : items) insert(path, path._current_level, &i);

  struct Case {
    int key;
    int next;  // what locate_next gives after the miss, -1 for null
    int previous;
  } cases[] = {{5, 10, -1}, {15, 20, 10}, {25, 30, 20}, {35, -1, 30}};
  for (const auto& c : cases) {
    BT_Path::Levels v(0, 5);
    int key = c.key;
    EXPECT_EQ(path.locate_value(v, &key, nullptr), nullptr) << c.key;
    // The refused delete must also leave the position alone, because the locate_next that follows
    // still starts from the gap.
    EXPECT_EQ(path.delete_element(v), -1) << "a miss rests on no element";
    auto* next = static_cast<Item*>(path.locate_next(v));
    EXPECT_EQ(next ? next->key : -1, c.next) << c.key;
    // Placed again because locate_next moved the path off the gap. For key 15 the first placing
    // gives 20 and this one gives 10.
    path.locate_value(v, &key, nullptr);
    auto* prev = static_cast<Item*>(path.locate_previous(v));
    EXPECT_EQ(prev ? prev->key : -1, c.previous) << c.key;
  }
  // The hit rests on the element: next and previous are its neighbours.
  int key = 20;
  EXPECT_EQ(path.locate_value(&key, nullptr), &items[1]);
  EXPECT_EQ(path.locate_next(), &items[2]);
  path.locate_value(&key, nullptr);
  EXPECT_EQ(path.locate_previous(), &items[0]);
}

TEST(BTreeTest, WalkingPastAnEndRestsAtThatEnd) {
  BTree t(item_key_compare);
  BT_Path path(t);
  Item items[] = {{1, 0}, {2, 0}, {3, 0}};
  for (auto& i : items) insert(path, path._current_level, &i);
  EXPECT_EQ(path.locate_last(), &items[2]);
  EXPECT_EQ(path.locate_next(), nullptr);
  // The repeated call shows that the path does not drift further: one step back from past the end
  // still gives the last element.
  EXPECT_EQ(path.locate_next(), nullptr);
  EXPECT_EQ(path.locate_previous(), &items[2]);
  EXPECT_EQ(path.locate_first(), &items[0]);
  EXPECT_EQ(path.locate_previous(), nullptr);
  EXPECT_EQ(path.locate_next(), &items[0]);
  // A new smallest element goes in at the front gap.
  Item zero{0, 0};
  path.locate_first();
  path.locate_previous();
  EXPECT_EQ(path.insert_element(&zero), 0);
  EXPECT_EQ(walk_forward(path), (std::vector<int>{0, 1, 2, 3}));
}

TEST(BTreeTest, DuplicatesAreKeptAndTheNewestIsFoundFirst) {
  BTree t(item_key_compare);
  make_small(t, 3);
  BT_Path path(t);
  std::vector<Item> items;
  // Even serials get key 7 and odd ones key 3, ten of each, so the newest seven has serial 18. The
  // vector is filled completely before anything is inserted, since growing it would move the Items
  // the tree points to.
  for (int s = 0; s < 20; s++) items.push_back({s % 2 == 0 ? 7 : 3, s});
  for (auto& i : items) insert(path, path._current_level, &i);
  Checker(t, 2).check();
  int key = 7;
  auto* first = static_cast<Item*>(path.locate_value(&key, nullptr));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->serial, 18);
  int sevens = 0;
  // Counting forward from the hit reaches all the sevens only if the lookup rests on the first of
  // them.
  for (Item* e = first; e && e->key == 7; e = static_cast<Item*>(path.locate_next())) sevens++;
  EXPECT_EQ(sevens, 10);
  // Removing by key removes one equal element at a time.
  for (int left = 10; left > 0; left--) {
    ASSERT_NE(path.locate_value(&key, nullptr), nullptr);
    ASSERT_EQ(path.delete_element(), 0);
    Checker(t, 2).check();
  }
  EXPECT_EQ(path.locate_value(&key, nullptr), nullptr);
  EXPECT_EQ(t.count, 10);
}

TEST(BTreeTest, DeletingDuringAWalkVisitsEveryElementOnce) {
  for (int width : {3, 4, 64}) {
    BTree t(item_key_compare);
    if (width != 64) make_small(t, width);
    BT_Path path(t);
    std::vector<Item> items;
    for (int k = 0; k < 500; k++) items.push_back({k, 0});
    for (auto& i : items) insert(path, path._current_level, &i);
    std::vector<int> seen;
    BT_Path::Levels v(0, 5);
    for (auto* e = static_cast<Item*>(path.locate_first(v)); e; e = static_cast<Item*>(path.locate_next(v))) {
      seen.push_back(e->key);
      if (e->key % 3 != 0) {
        // Deleting leaves the path in the gap, so the loop's locate_next gives the element after
        // the deleted one. This has to hold even when the delete merges nodes or borrows from a
        // neighbour.
        ASSERT_EQ(path.delete_element(v), 0);
      }
    }
    ASSERT_EQ(seen.size(), 500u) << width;
    for (int k = 0; k < 500; k++) EXPECT_EQ(seen[k], k);
    auto left = keys_of(Checker(t, width == 64 ? 32 : (width + 1) / 2).check());
    // The multiples of 3 from 0 to 498 remain, which makes 167.
    EXPECT_EQ(left.size(), 167u);
    for (int k : left) EXPECT_EQ(k % 3, 0);
    // And backwards.
    for (auto* e = static_cast<Item*>(path.locate_last(v)); e;
         e = static_cast<Item*>(path.locate_previous(v))) {
      if (e->key % 2 == 0) {
        ASSERT_EQ(path.delete_element(v), 0);
      }
    }
    left = keys_of(Checker(t, width == 64 ? 32 : (width + 1) / 2).check());
    // The backward walk removes the 84 even multiples of 3 (0, 6, ... 498), leaving 83 odd ones,
    // each 3 more than a multiple of 6.
    EXPECT_EQ(left.size(), 83u);
    for (int k : left) EXPECT_EQ(k % 6, 3);
  }
}

// Random inserts and deletes against a model, checking the tree's shape and
// every kind of lookup as it goes.
TEST(BTreeTest, RandomChangesKeepOrderAndShape) {
  struct Case {
    int width;
    int min_fill;
  } cases[] = {{3, 2}, {4, 2}, {5, 3}, {8, 4}, {64, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    BTree t(item_key_compare);
    if (c.width != 64) make_small(t, c.width);
    BT_Path path(t);
    Checker checker(t, c.min_fill);
    // A fixed seed for each width makes a failing sequence repeat on the next run.
    std::mt19937 rng(c.width);
    std::multimap<int, Item*> model;
    // Each Item is allocated by itself so that its address stays valid while the vector grows.
    std::vector<std::unique_ptr<Item>> store;
    for (int step = 0; step < 6000; step++) {
      int key = static_cast<int>(rng() % 700);
      // About two steps in three insert during the first half, and about one in three during the
      // second, so the tree is tested both growing and shrinking.
      bool grow = step < 3000 ? rng() % 3 != 0 : rng() % 3 == 0;
      BT_Path::Levels v(0, 5);
      void* found = path.locate_value(v, &key, nullptr);
      ASSERT_EQ(found != nullptr, model.count(key) > 0) << key;
      if (grow) {
        store.push_back(std::make_unique<Item>(Item{key, step}));
        ASSERT_EQ(path.insert_element(v, store.back().get()), 0);
        // The hint puts the new entry ahead of its equals, as the tree does. A plain emplace would
        // put it after them, and the comparisons of Item addresses would fail.
        model.emplace_hint(model.lower_bound(key), key, store.back().get());
      } else if (found) {
        auto it = model.lower_bound(key);
        ASSERT_EQ(found, it->second) << "locate_value finds the first equal element";
        ASSERT_EQ(path.delete_element(v), 0);
        model.erase(it);
        // The path now rests in the gap: its neighbours are the model's.
        auto after = model.lower_bound(key);
        void* next = path.locate_next(v);
        ASSERT_EQ(next, after == model.end() ? nullptr : after->second);
      }
      if (step % 250 == 0) {
        std::vector<Item*> in_order = checker.check();
        std::vector<Item*> expect;
        for (auto& [k, item] : model) expect.push_back(item);
        ASSERT_EQ(in_order, expect);
      }
    }
    std::vector<int> expect;
    for (auto& [k, item] : model) expect.push_back(k);
    EXPECT_EQ(walk_forward(path), expect);
    EXPECT_EQ(walk_backward(path), expect);
  }
}

TEST(BTreeTest, HundredThousandElementsInAndOut) {
  const int n = 100000;
  BTree t(item_key_compare);
  BT_Path path(t);
  std::vector<Item> items(n);
  std::vector<int> order(n);
  for (int i = 0; i < n; i++) {
    // Only even keys are stored, so each odd key is a certain miss between two neighbours or past
    // the last one.
    items[i] = {i * 2, 0};
    order[i] = i;
  }
  std::mt19937 rng(42);
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) insert(path, path._current_level, &items[i]);
  EXPECT_EQ(t.count, n);
  // With at most 64 entries in a node, two levels hold no more than 64 * 64 = 4096 elements, so
  // 100,000 need at least three levels, which is depth 2.
  EXPECT_GE(t.depth, 2);
  Checker(t, 32).check();
  for (int i = 0; i < n; i++) {
    int key = i * 2;
    ASSERT_EQ(path.locate_value(&key, nullptr), &items[i]);
    key = i * 2 + 1;
    ASSERT_EQ(path.locate_value(&key, nullptr), nullptr);
  }
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    int key = i * 2;
    ASSERT_EQ(path.locate_value(&key, nullptr), &items[i]);
    ASSERT_EQ(path.delete_element(), 0);
  }
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.depth, -1);
  EXPECT_EQ(path.locate_first(), nullptr);
}

TEST(BTreeTest, VectorMadeStaleByAnotherIsRefused) {
  BTree t(item_key_compare);
  make_small(t, 3);
  BT_Path path(t);
  std::vector<Item> items;
  for (int k = 0; k < 40; k++) items.push_back({k * 10, 0});
  for (auto& i : items) insert(path, path._current_level, &i);
  BT_Path::Levels stale(0, 5);
  int key = 200;
  // Key 200 belongs to items[20]. The new keys 201 to 203 go in right behind it, which changes the
  // node this vector refers to.
  ASSERT_EQ(path.locate_value(stale, &key, nullptr), &items[20]);
  // Changes through another vector reshape the node the stale one names.
  Item extra[] = {{201, 0}, {202, 0}, {203, 0}};
  for (auto& i : extra) insert(path, path._current_level, &i);
  EXPECT_EQ(path.locate_next(stale), nullptr);
  EXPECT_EQ(path.delete_element(stale), -1);
  EXPECT_EQ(path.insert_element(stale, &items[0]), -1);
  // 40 elements plus the 3 extra ones: the refused insert and delete changed nothing.
  EXPECT_EQ(t.count, 43);
  Checker(t, 2).check();
  // Placed afresh it works again.
  EXPECT_EQ(path.locate_value(stale, &key, nullptr), &items[20]);
  EXPECT_EQ(path.locate_next(stale), &extra[0]);
}

TEST(BTreeTest, ACompareGivenToTheLookupReplacesTheTreesOwn) {
  BTree t(item_key_compare);
  BT_Path path(t);
  Item items[] = {{1, 10}, {2, 20}, {3, 30}};
  for (auto& i : items) insert(path, path._current_level, &i);
  // Serials grow with keys, so a lookup by serial finds the same order.
  auto by_serial = [](void* e, void* k) {
    int a = static_cast<Item*>(e)->serial, b = *static_cast<int*>(k);
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  int serial = 20;
  EXPECT_EQ(path.locate_value(&serial, by_serial), &items[1]);
  // Without by_serial the value 20 is compared with the keys 1 to 3, so nothing matches.
  EXPECT_EQ(path.locate_value(&serial, nullptr), nullptr);
}

// Readers search the shared tree at once under a shared hold, each with its
// own level vector, while a writer changes it under an exclusive hold.
TEST(BTreeConcurrency, ReadersWithOwnVectorsShareTheTree) {
  BTree t(item_key_compare);
  BT_Path path(t);
  Semaphore lock(1, 0, Semaphore::SEM_DEFAULT);
  // Sized once before the threads start, so no Item moves while readers and the writer use the
  // addresses.
  std::vector<Item> items(2000);
  for (int i = 0; i < 2000; i++) items[i] = {i, 0};
  // Readers look up only these first 1000 keys and the writer adds only larger ones, so each
  // lookup must hit however the threads interleave.
  for (int i = 0; i < 1000; i++) insert(path, path._current_level, &items[i]);
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++) {
    readers.emplace_back([&] {
      for (int round = 0; round < 20; round++) {
        for (int k = 0; k < 1000; k += 7) {
          BT_Path::Levels v(0, 5);
          lock.pr();
          // Misses are counted here and judged after the joins. The vector v is local to each
          // lookup, so concurrent readers share no cursor state.
          if (path.locate_value(v, &k, nullptr) != &items[k]) misses++;
          lock.v();
        }
      }
    });
  }
  std::thread writer([&] {
    for (int i = 1000; i < 2000; i++) {
      lock.p();
      // Only the writer uses the path's own _current_level while the threads run. A failed
      // assertion inside insert returns from insert alone, so the hold is still released below.
      insert(path, path._current_level, &items[i]);
      lock.v();
    }
  });
  for (auto& th : readers) th.join();
  writer.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(t.count, 2000);
  Checker(t, 32).check();
}
