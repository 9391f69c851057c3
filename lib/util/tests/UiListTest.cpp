/*
 * Walks and edits a UiList, which links pointers to elements it does not own. A cursor points to a
 * link; a null one stands before the head, and next moves it on and answers the element there.
 * Calls without a cursor argument use the list's own cursor, the others move the one passed in.
 * The fixture supplies four Items, an empty list and a null cursor, and counts destroyed Items to
 * show that removals touch links only.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/UiList.h"

namespace {

// Counts destructions, to show that the list never deletes its elements.
struct Item {
  explicit Item(int v) : value(v) {}
  ~Item() { ++destroyed; }
  int value;
  static int destroyed;
};
int Item::destroyed = 0;

class UiListTest : public ::testing::Test {
 protected:
  // Items of an earlier test add to the static count when their fixture goes, so it is set back to
  // 0 here.
  UiListTest() : a(1), b(2), c(3), d(4) { Item::destroyed = 0; }

  // The values in list order, walked with a fresh caller cursor.
  static std::vector<int> values(UiList<Item>& l) {
    std::vector<int> out;
    UiList<Item>::cursor_t cur = nullptr;
    while (Item* e = l.next(cur)) out.push_back(e->value);
    return out;
  }

  // Declared before the list, hence destroyed after it: the list never outlives the elements it
  // points to.
  Item a, b, c, d;
  UiList<Item> list;
  UiList<Item>::cursor_t cur = nullptr;
};

TEST_F(UiListTest, EmptyListAnswersNullAndStaysEmpty) {
  EXPECT_EQ(list.delete_first(), nullptr);
  EXPECT_EQ(list.size(), 0);
  EXPECT_EQ(list.next(cur), nullptr);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(list.next(), nullptr);
  list.delete_next(cur);  // null cursor: nothing
  EXPECT_EQ(list.size(), 0);
}

TEST_F(UiListTest, NextStaysOnTailAfterTheLastElement) {
  list.insert_last(&a);
  list.insert_last(&b);
  EXPECT_EQ(list.next(cur), &a);
  EXPECT_EQ(list.next(cur), &b);
  UiList<Item>::cursor_t tail = cur;
  EXPECT_EQ(list.next(cur), nullptr);
  EXPECT_EQ(cur, tail);
  EXPECT_EQ(list.next(cur), nullptr);
  // Because the cursor stayed on the tail, an element appended later is the
  // next one it yields.
  UiList<Item>::cursor_t ignored;
  list.insert_last(&c, ignored);
  EXPECT_EQ(list.next(cur), &c);
}

TEST_F(UiListTest, InsertLastMovesOnlyTheChosenCursor) {
  list.insert_last(&a);
  ASSERT_NE(list.get_cur(), nullptr);
  // Without a cursor argument, insert_last puts the list's own cursor on the new link.
  EXPECT_EQ(list.get_cur()->elem, &a);
  list.insert_last(&b, cur);
  EXPECT_EQ(list.get_cur()->elem, &a);
  EXPECT_EQ(cur->elem, &b);
  EXPECT_EQ(list.next(), &b);  // own cursor steps on from a
  EXPECT_EQ(list.size(), 2);
}

TEST_F(UiListTest, InsertFirstOnEmptyListIsAlsoTheTail) {
  list.insert_first(&b, cur);
  EXPECT_EQ(cur->elem, &b);
  // Lands behind b only if the insert into the empty list set the tail as well as the head.
  list.insert_last(&c);
  list.insert_first(&a, cur);
  EXPECT_EQ(cur->elem, &a);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.size(), 3);
}

TEST_F(UiListTest, DeleteNextAtHeadNullsCursorAndNextGivesNewHead) {
  list.insert_last(&a);
  list.insert_last(&b);
  ASSERT_EQ(list.next(cur), &a);
  // Despite its name, delete_next removes the link the cursor stands on and steps the cursor back
  // to the one before. The head has none before it, so the cursor becomes null.
  list.delete_next(cur);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(list.next(cur), &b);
  EXPECT_EQ(list.size(), 1);
  EXPECT_EQ(Item::destroyed, 0);
}

TEST_F(UiListTest, DeleteNextAtTailMovesCursorToNewTail) {
  list.insert_last(&a);
  list.insert_last(&b);
  list.next(cur);
  ASSERT_EQ(list.next(cur), &b);
  list.delete_next(cur);
  ASSERT_NE(cur, nullptr);
  // The cursor stepped back from b to a, which is now the tail.
  EXPECT_EQ(cur->elem, &a);
  EXPECT_EQ(list.next(cur), nullptr);
  // The new tail is properly closed: appending links after it.
  list.insert_last(&c);
  EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
}

TEST_F(UiListTest, DeletingDuringIterationKeepsTheRestInOrder) {
  struct Case {
    std::vector<int> drop;
    std::vector<int> left;
  } cases[] = {
      {{1}, {2, 3, 4}}, {{4}, {1, 2, 3}}, {{2, 3}, {1, 4}}, {{1, 2, 3, 4}, {}}, {{1, 3}, {2, 4}},
  };
  Item* items[] = {&a, &b, &c, &d};
  for (const auto& tc : cases) {
    UiList<Item> l;
    for (Item* i : items) l.insert_last(i);
    UiList<Item>::cursor_t k = nullptr;
    std::vector<int> seen;
    while (Item* e = l.next(k)) {
      seen.push_back(e->value);
      // Since a removal steps the cursor back, next goes on with the element behind the removed
      // one. Dropping 2 and 3: on 2 the cursor falls back to 1, next gives 3, the cursor falls
      // back to 1 again, and next gives 4. No element is skipped or seen twice.
      for (int v : tc.drop)
        if (e->value == v) l.delete_next(k);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(values(l), tc.left);
    EXPECT_EQ(l.size(), static_cast<int>(tc.left.size()));
    // Both ends still link correctly after the removals.
    UiList<Item>::cursor_t ignored;
    // a may still be in the list; the same element can be linked more than once, so {1, 4} becomes
    // {1, 1, 4, 4}.
    l.insert_first(&a, ignored);
    l.insert_last(&d);
    std::vector<int> expect = {1};
    expect.insert(expect.end(), tc.left.begin(), tc.left.end());
    expect.push_back(4);
    EXPECT_EQ(values(l), expect);
  }
  EXPECT_EQ(Item::destroyed, 0);
}

TEST_F(UiListTest, DeleteElemRemovesOnlyTheFirstOccurrence) {
  list.insert_last(&a);
  list.insert_last(&b);
  list.insert_last(&a);
  EXPECT_EQ(list.delete_elem(&a, cur), &a);
  EXPECT_EQ(cur, nullptr);  // it was the head
  EXPECT_EQ(values(list), (std::vector<int>{2, 1}));
  EXPECT_EQ(list.size(), 2);
}

TEST_F(UiListTest, DeleteElemOfAbsentElementLeavesCursorOnLastLinkLooked) {
  list.insert_last(&a);
  list.insert_last(&b);
  EXPECT_EQ(list.delete_elem(&c, cur), nullptr);
  ASSERT_NE(cur, nullptr);
  // The search ran to the end without a match, so the cursor is on the tail.
  EXPECT_EQ(cur->elem, &b);
  EXPECT_EQ(list.size(), 2);
}

TEST_F(UiListTest, NullElementEndsIterationAndSearch) {
  list.insert_last(&a);
  list.insert_last(nullptr);
  list.insert_last(&b);
  EXPECT_EQ(values(list), (std::vector<int>{1}));
  // The null stored before b looks like the end of the list, so b is not found although it is
  // still counted in the size.
  EXPECT_EQ(list.delete_elem(&b, cur), nullptr);
  EXPECT_EQ(list.size(), 3);
}

TEST_F(UiListTest, DestroyFreesLinksButNoElement) {
  list.insert_last(&a);
  list.insert_last(&b);
  list.insert_last(&c);
  list.destroy();
  EXPECT_EQ(list.size(), 0);
  // The links are freed, so the own cursor, which stood on c, must not keep pointing at one.
  EXPECT_EQ(list.get_cur(), nullptr);
  EXPECT_EQ(list.next(cur), nullptr);
  EXPECT_EQ(Item::destroyed, 0);
  list.insert_last(&d);
  EXPECT_EQ(values(list), (std::vector<int>{4}));
}

TEST_F(UiListTest, RemovingTheOwnCursorsLinkKeepsItUsable) {
  list.insert_last(&a);
  list.insert_last(&b);
  list.insert_last(&c);
  // get_cur gives a reference, so this rewinds the own cursor, which the inserts left on c, to
  // before the head.
  list.get_cur() = nullptr;
  ASSERT_EQ(list.next(), &a);
  // Frees the link the own cursor stands on; unless the list moved that cursor, the next() below
  // would follow a freed link.
  EXPECT_EQ(list.delete_first(), &a);
  EXPECT_EQ(list.next(), &b);  // own cursor was on a: it now stands before b
  UiList<Item>::cursor_t k = nullptr;
  list.next(k);
  // Here the removal goes through another cursor, and the own one has to step back all the same.
  list.delete_next(k);  // removes b, where the own cursor stands
  EXPECT_EQ(list.next(), &c);
}

}  // namespace
