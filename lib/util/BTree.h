// BTree is the framework's ordered tree of elements (void*), kept in the
// order of compare_values(element, key), which answers negative, 0 or
// positive as the element sorts before, with or after the key. The tree is
// read and changed only through BT_Path cursors (util/BT_Path.h).
//
// Shape: a B+ tree. Every node is an array of CList entries; the elements
// sit in the leaves (data = element), and an entry of an inner node holds
// the node below it (sublist, with count entries) and the smallest element
// under it (data). `top` is the entry of the root node. `depth` is -1 for an
// empty tree, 0 when the root is a leaf, and one more per inner level. A
// node holds at most `width` entries; a full node splits, moving `new_count`
// entries into a new node; a node other than the root keeps at least
// `old_count` entries by borrowing from or merging with a neighbour. The
// size parameters are read when the tree gets its first node and must not
// be changed while it holds elements.
//
// Ownership: the tree owns its nodes, never the elements; destroying it
// frees the nodes only. Not thread-safe: the owner serialises every use
// (readers may share a lock when each uses its own level vector).
#pragma once

class BT_Path;

class BTree {
 public:
  struct CList {
    void* data = nullptr;
    CList* sublist = nullptr;
    int count = 0;
  };
  using Compare = int (*)(void*, void*);

  explicit BTree(Compare compare);
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;
  virtual ~BTree();

  int width;
  int depth;
  int count;  // number of elements
  CList top;
  int new_count;
  int old_count;
  Compare compare_values;

 private:
  friend class BT_Path;

  // Fixes the node sizes from width, new_count and old_count, mended into a
  // consistent set: capacity is width + 1 (a node overflows by one entry
  // before it splits), a split leaves both halves at least min_fill_, two
  // nodes that merge fit in one, and min_fill_ is at least 2 so that every
  // node below the root has a neighbour to borrow from or merge with.
  void fix_sizes();
  CList* new_node() const;
  void free_nodes(CList* node, int entries, int level);

  int cap_ = 0;
  int min_fill_ = 1;
  int split_right_ = 1;
};
