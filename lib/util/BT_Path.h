// BT_Path is a cursor through a BTree: a level vector holds, for every level
// from the root (index 0) down to the leaf, the node the cursor passes
// through and the entry it takes there. Every operation comes in two forms:
// on the path's own level vector, or on a level vector the caller passes, so
// that several threads can search one tree at once, each with its own vector.
//
// Positions. A level vector rests either on an element or in a gap between
// elements. locate_value(key) rests on the first element equal to the key
// (elements are compared with the key, never with each other), or, when
// there is none, in the gap where the key belongs: locate_next then gives the
// first element after the key and insert_element puts a new element there.
// delete_element removes the element the path rests on and leaves the path
// in its gap, so locate_next and locate_previous give its neighbours and a
// walk can delete as it goes. Walking past either end answers null and
// leaves the path in the gap at that end.
//
// Duplicates: the tree keeps them. insert_element puts the new element at the
// path's place: in its gap, or just before the element it rests on. So an
// element inserted after locate_value found its key goes in front of the
// elements equal to it, and locate_value always finds the first of them.
// Callers that want unique keys (the trees of jobs and steps) check with
// locate_value first, as they must anyway to know where to insert.
//
// Results: locate operations answer the element or null; insert_element and
// delete_element answer 0, or -1 when the path has no place to act on (not
// positioned, no element under it, or made stale by a change through another
// level vector). A vector is checked against the tree, level by level, before
// it is used, so a stale one answers null or -1 instead of reaching freed
// nodes; one that is stale yet still fits the tree's shape may act on a
// neighbouring place, so callers reposition after changing the tree through
// another vector.
//
// Ownership: the path neither owns the tree nor its elements.
// Not thread-safe: the tree's owner holds its lock around every use; readers
// may share it only with their own level vectors, since the own-vector forms
// change the path.
#pragma once

#include "util/BTree.h"
#include "util/SimpleVector.h"

class BT_Path {
 public:
  struct PList {
    BTree::CList* lvl_clist = nullptr;  // the node passed on this level
    int lvl_count = 0;                  // its number of entries
    int lvl_id = 0;                     // the entry taken, or the gap before it
    // Leaf level only: the path rests in the gap before entry lvl_id (which
    // may be lvl_count, the gap at the end of the node) rather than on it.
    bool lvl_gap = false;
  };
  using Levels = SimpleVector<PList>;

  explicit BT_Path(BTree& tree);
  BT_Path(const BT_Path&) = delete;
  BT_Path& operator=(const BT_Path&) = delete;
  virtual ~BT_Path();

  void* locate_first();
  void* locate_first(Levels& levels);
  void* locate_last();
  void* locate_last(Levels& levels);
  void* locate_next();
  void* locate_next(Levels& levels);
  void* locate_previous();
  void* locate_previous(Levels& levels);
  // A null compare means the tree's own compare_values.
  void* locate_value(void* key, BTree::Compare compare);
  void* locate_value(Levels& levels, void* key, BTree::Compare compare);
  // REQUIRES: the path was placed for the element's key (locate_value with
  // that key) with no change to the tree since. Afterwards the path rests on
  // the new element. An empty tree takes the element whatever the path.
  int insert_element(void* element);
  int insert_element(Levels& levels, void* element);
  int delete_element();
  int delete_element(Levels& levels);

  int depth;  // the tree depth the own level vector was last placed for; -1 before
  BTree& tree;
  Levels _current_level;

 private:
  bool fits(Levels& v) const;
  void set_count(Levels& v, int k, int n);
  void descend(Levels& v, int k, BTree::CList* node, int n, bool last);
  void* step_next(Levels& v);
  void* step_previous(Levels& v);
  int split(Levels& v, int k);
  void rebalance(Levels& v, int k);
  void collapse_root(Levels& v);
  void refresh_minima(Levels& v);
  void* own(void* result);
  int own(int result);
};
