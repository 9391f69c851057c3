/*
 * Starts the tree empty, derives its node sizes on request and frees its nodes recursively,
 * leaving the elements alone.
 */
#include "util/BTree.h"

#include <algorithm>

BTree::BTree(Compare compare)
    : width(64), depth(-1), count(0), new_count(32), old_count(32), compare_values(compare) {}

BTree::~BTree() {
  if (depth >= 0 && top.sublist) free_nodes(top.sublist, top.count, 0);
  top = CList{};
  depth = -1;
  count = 0;
}

void BTree::fix_sizes() {
  int w = std::max(width, 3);
  cap_ = w + 1;
  // The upper bound keeps the next clamp's limits in order: width 64 gives min_fill_ 32 and a
  // 33/32 split.
  min_fill_ = std::clamp(old_count, 2, (w + 1) / 2);
  split_right_ = std::clamp(new_count, min_fill_, w + 1 - min_fill_);
}

BTree::CList* BTree::new_node() const {
  return new CList[cap_];
}

void BTree::free_nodes(CList* node, int entries, int level) {
  if (level < depth) {
    for (int i = 0; i < entries; i++) free_nodes(node[i].sublist, node[i].count, level + 1);
  }
  delete[] node;
}
