#include "util/BT_Path.h"

#include <algorithm>

using CList = BTree::CList;

BT_Path::BT_Path(BTree& t) : depth(-1), tree(t), _current_level(0, 5) {}

BT_Path::~BT_Path() {
  _current_level.clear();
}

void* BT_Path::own(void* result) {
  depth = tree.depth;
  return result;
}

int BT_Path::own(int result) {
  depth = tree.depth;
  return result;
}

void* BT_Path::locate_first() {
  return own(locate_first(_current_level));
}
void* BT_Path::locate_last() {
  return own(locate_last(_current_level));
}
void* BT_Path::locate_next() {
  return own(locate_next(_current_level));
}
void* BT_Path::locate_previous() {
  return own(locate_previous(_current_level));
}
void* BT_Path::locate_value(void* key, BTree::Compare compare) {
  return own(locate_value(_current_level, key, compare));
}
int BT_Path::insert_element(void* element) {
  return own(insert_element(_current_level, element));
}
int BT_Path::delete_element() {
  return own(delete_element(_current_level));
}

// The vector is walked from the root down and each level is compared with
// the node that the level above leads to, so a vector left stale by a change
// made through another one is refused before any node it names is touched.
bool BT_Path::fits(Levels& v) const {
  int d = tree.depth;
  if (d < 0 || v.size() < d + 1) return false;
  CList* node = tree.top.sublist;
  int n = tree.top.count;
  for (int k = 0; k <= d; k++) {
    const PList& p = v[k];
    if (p.lvl_clist != node || p.lvl_count != n) return false;
    if (k < d) {
      if (p.lvl_id < 0 || p.lvl_id >= n) return false;
      n = node[p.lvl_id].count;
      node = node[p.lvl_id].sublist;
    } else {
      int last = p.lvl_gap ? n : n - 1;
      if (p.lvl_id < 0 || p.lvl_id > last) return false;
    }
  }
  return true;
}

// The number of entries of a node lives in the entry above it; the level's
// copy is kept equal so that fits() can check it.
void BT_Path::set_count(Levels& v, int k, int n) {
  v[k].lvl_count = n;
  if (k == 0) {
    tree.top.count = n;
  } else {
    PList& p = v[k - 1];
    p.lvl_clist[p.lvl_id].count = n;
  }
}

void BT_Path::descend(Levels& v, int k, CList* node, int n, bool last) {
  for (;;) {
    int id = last ? n - 1 : 0;
    v[k] = PList{node, n, id, false};
    if (k == tree.depth) return;
    n = node[id].count;
    node = node[id].sublist;
    k++;
  }
}

// REQUIRES: fits(v).
void* BT_Path::step_next(Levels& v) {
  int d = tree.depth;
  PList& leaf = v[d];
  int next = leaf.lvl_gap ? leaf.lvl_id : leaf.lvl_id + 1;
  if (next < leaf.lvl_count) {
    leaf.lvl_id = next;
    leaf.lvl_gap = false;
    return leaf.lvl_clist[next].data;
  }
  for (int k = d - 1; k >= 0; k--) {
    PList& p = v[k];
    if (p.lvl_id + 1 < p.lvl_count) {
      p.lvl_id++;
      CList& e = p.lvl_clist[p.lvl_id];
      descend(v, k + 1, e.sublist, e.count, false);
      return v[d].lvl_clist[0].data;
    }
  }
  leaf.lvl_id = leaf.lvl_count;
  leaf.lvl_gap = true;
  return nullptr;
}

// REQUIRES: fits(v).
void* BT_Path::step_previous(Levels& v) {
  int d = tree.depth;
  PList& leaf = v[d];
  if (leaf.lvl_id > 0) {
    leaf.lvl_id--;
    leaf.lvl_gap = false;
    return leaf.lvl_clist[leaf.lvl_id].data;
  }
  for (int k = d - 1; k >= 0; k--) {
    PList& p = v[k];
    if (p.lvl_id > 0) {
      p.lvl_id--;
      CList& e = p.lvl_clist[p.lvl_id];
      descend(v, k + 1, e.sublist, e.count, true);
      return v[d].lvl_clist[v[d].lvl_id].data;
    }
  }
  leaf.lvl_id = 0;
  leaf.lvl_gap = true;
  return nullptr;
}

void* BT_Path::locate_first(Levels& v) {
  if (tree.depth < 0 || v.resize(tree.depth + 1) < 0) return nullptr;
  descend(v, 0, tree.top.sublist, tree.top.count, false);
  return v[tree.depth].lvl_clist[0].data;
}

void* BT_Path::locate_last(Levels& v) {
  if (tree.depth < 0 || v.resize(tree.depth + 1) < 0) return nullptr;
  descend(v, 0, tree.top.sublist, tree.top.count, true);
  const PList& leaf = v[tree.depth];
  return leaf.lvl_clist[leaf.lvl_id].data;
}

void* BT_Path::locate_next(Levels& v) {
  if (!fits(v)) return nullptr;
  return step_next(v);
}

void* BT_Path::locate_previous(Levels& v) {
  if (!fits(v)) return nullptr;
  return step_previous(v);
}

void* BT_Path::locate_value(Levels& v, void* key, BTree::Compare compare) {
  if (!compare) compare = tree.compare_values;
  int d = tree.depth;
  if (d < 0 || !compare || v.resize(d + 1) < 0) return nullptr;
  CList* node = tree.top.sublist;
  int n = tree.top.count;
  for (int k = 0; k < d; k++) {
    // The last entry whose smallest element sorts before the key: the first
    // element equal to the key is under it or is the first one after it.
    int j = 0;
    int lo = 1, hi = n - 1;
    while (lo <= hi) {
      int mid = lo + (hi - lo) / 2;
      if (compare(node[mid].data, key) < 0) {
        j = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    v[k] = PList{node, n, j, false};
    n = node[j].count;
    node = node[j].sublist;
  }
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (compare(node[mid].data, key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  v[d] = PList{node, n, lo, true};
  void* found = lo < n ? node[lo].data : step_next(v);
  if (!found) return nullptr;
  PList& leaf = v[d];
  if (compare(found, key) == 0) {
    leaf.lvl_gap = false;
    return found;
  }
  leaf.lvl_gap = true;
  return nullptr;
}

int BT_Path::insert_element(Levels& v, void* element) {
  if (tree.depth < 0) {
    tree.fix_sizes();
    CList* root = tree.new_node();
    root[0].data = element;
    tree.top = CList{element, root, 1};
    tree.depth = 0;
    tree.count = 1;
    if (v.resize(1) == 1) v[0] = PList{root, 1, 0, false};
    return 0;
  }
  // Room for one more level first: a split may grow a new root, and the
  // tree must not change unless the path can follow it.
  if (!fits(v) || v.resize(tree.depth + 2) < 0) return -1;
  int d = tree.depth;
  PList& leaf = v[d];
  CList* node = leaf.lvl_clist;
  int n = leaf.lvl_count;
  int i = leaf.lvl_id;
  std::copy_backward(node + i, node + n, node + n + 1);
  node[i] = CList{element, nullptr, 0};
  leaf.lvl_gap = false;
  set_count(v, d, n + 1);
  tree.count++;
  for (int k = d; v[k].lvl_count >= tree.cap_;) k = split(v, k);
  refresh_minima(v);
  v.resize(tree.depth + 1);
  return 0;
}

// REQUIRES: the node at level k holds one entry more than a node may keep.
// Answers the level of its parent, which has gained an entry.
int BT_Path::split(Levels& v, int k) {
  if (k == 0) {
    CList* root = tree.new_node();
    root[0] = CList{v[0].lvl_clist[0].data, v[0].lvl_clist, v[0].lvl_count};
    tree.top.sublist = root;
    tree.top.count = 1;
    for (int j = tree.depth; j >= 0; j--) v[j + 1] = v[j];
    v[0] = PList{root, 1, 0, false};
    tree.depth++;
    k = 1;
  }
  PList& p = v[k - 1];
  PList& c = v[k];
  CList* left = c.lvl_clist;
  int n = c.lvl_count;
  int rn = tree.split_right_;
  int ln = n - rn;
  CList* right = tree.new_node();
  std::copy(left + ln, left + n, right);
  std::fill(left + ln, left + n, CList{});
  CList* parent = p.lvl_clist;
  int pn = p.lvl_count;
  int pid = p.lvl_id;
  parent[pid].count = ln;
  std::copy_backward(parent + pid + 1, parent + pn, parent + pn + 1);
  parent[pid + 1] = CList{right[0].data, right, rn};
  set_count(v, k - 1, pn + 1);
  if (c.lvl_id >= ln) {
    c.lvl_clist = right;
    c.lvl_id -= ln;
    c.lvl_count = rn;
    p.lvl_id = pid + 1;
  } else {
    c.lvl_count = ln;
  }
  return k - 1;
}

int BT_Path::delete_element(Levels& v) {
  if (!fits(v)) return -1;
  int d = tree.depth;
  PList& leaf = v[d];
  if (leaf.lvl_gap) return -1;
  CList* node = leaf.lvl_clist;
  int n = leaf.lvl_count;
  int i = leaf.lvl_id;
  std::copy(node + i + 1, node + n, node + i);
  node[n - 1] = CList{};
  set_count(v, d, n - 1);
  leaf.lvl_gap = true;
  tree.count--;
  if (d == 0 && n == 1) {
    delete[] node;
    tree.top = CList{};
    tree.depth = -1;
    v.resize(0);
    return 0;
  }
  for (int k = d; k > 0 && v[k].lvl_count < tree.min_fill_; k--) rebalance(v, k);
  while (tree.depth > 0 && tree.top.count == 1) collapse_root(v);
  refresh_minima(v);
  v.resize(tree.depth + 1);
  return 0;
}

// REQUIRES: k > 0 and the node at level k holds fewer than min_fill_
// entries. Its parent, not being a leaf, has at least two entries (the root
// is collapsed when it falls to one, and other nodes keep min_fill_ >= 2),
// so there is always a neighbour.
void BT_Path::rebalance(Levels& v, int k) {
  PList& p = v[k - 1];
  PList& c = v[k];
  CList* parent = p.lvl_clist;
  int pn = p.lvl_count;
  int ci = p.lvl_id;
  CList* node = c.lvl_clist;
  int n = c.lvl_count;
  int min_fill = tree.min_fill_;
  if (ci > 0 && parent[ci - 1].count > min_fill) {
    CList* left = parent[ci - 1].sublist;
    int ln = parent[ci - 1].count;
    std::copy_backward(node, node + n, node + n + 1);
    node[0] = left[ln - 1];
    left[ln - 1] = CList{};
    parent[ci - 1].count = ln - 1;
    parent[ci].count = n + 1;
    parent[ci].data = node[0].data;
    c.lvl_count = n + 1;
    c.lvl_id++;
    return;
  }
  if (ci + 1 < pn && parent[ci + 1].count > min_fill) {
    CList* right = parent[ci + 1].sublist;
    int rn = parent[ci + 1].count;
    node[n] = right[0];
    std::copy(right + 1, right + rn, right);
    right[rn - 1] = CList{};
    parent[ci + 1].count = rn - 1;
    parent[ci + 1].data = right[0].data;
    parent[ci].count = n + 1;
    c.lvl_count = n + 1;
    return;
  }
  if (ci > 0) {
    CList* left = parent[ci - 1].sublist;
    int ln = parent[ci - 1].count;
    std::copy(node, node + n, left + ln);
    parent[ci - 1].count = ln + n;
    delete[] node;
    std::copy(parent + ci + 1, parent + pn, parent + ci);
    parent[pn - 1] = CList{};
    set_count(v, k - 1, pn - 1);
    p.lvl_id = ci - 1;
    c.lvl_clist = left;
    c.lvl_id += ln;
    c.lvl_count = ln + n;
    return;
  }
  if (ci + 1 < pn) {
    CList* right = parent[ci + 1].sublist;
    int rn = parent[ci + 1].count;
    std::copy(right, right + rn, node + n);
    delete[] right;
    parent[ci].count = n + rn;
    std::copy(parent + ci + 2, parent + pn, parent + ci + 1);
    parent[pn - 1] = CList{};
    set_count(v, k - 1, pn - 1);
    c.lvl_count = n + rn;
  }
}

void BT_Path::collapse_root(Levels& v) {
  CList* old = tree.top.sublist;
  tree.top = old[0];
  delete[] old;
  for (int j = 0; j < tree.depth; j++) v[j] = v[j + 1];
  tree.depth--;
}

// Every entry above a node holds that node's smallest element. Only the
// nodes on the path can have a new smallest element after an insertion or a
// deletion (a neighbour that lent its first entry is mended where it lent),
// so mending the path bottom-up suffices.
void BT_Path::refresh_minima(Levels& v) {
  for (int k = tree.depth; k > 0; k--) {
    PList& p = v[k - 1];
    p.lvl_clist[p.lvl_id].data = v[k].lvl_clist[0].data;
  }
  tree.top.data = tree.top.sublist[0].data;
}
