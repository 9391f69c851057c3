/*
 * Works out who is told of a new manager by slicing ranked candidate lists and subtracting one set
 * from another. The private slices cut a list at this machine's index, and the announcement sets
 * then use minus so that a machine already covered by one group is left out of the next. Names are
 * compared through same_ in a linear scan, so the cost grows with the product of the list lengths.
 */
#include "NoticeFanOut.h"

#include <utility>

NoticeFanOut::NoticeFanOut(Input in, Same same) : in_(std::move(in)), same_(std::move(same)) {}

bool NoticeFanOut::contains(const Names& set, const std::string& name) const {
  for (const std::string& n : set)
    if (same_(n, name)) return true;
  return false;
}

NoticeFanOut::Names NoticeFanOut::unite(const Names& a, const Names& b) const {
  Names out = once(a);
  for (const std::string& n : b)
    if (!contains(out, n)) out.push_back(n);
  return out;
}

NoticeFanOut::Names NoticeFanOut::minus(const Names& a, const Names& b) const {
  Names out;
  for (const std::string& n : a)
    if (!contains(b, n) && !contains(out, n)) out.push_back(n);
  return out;
}

NoticeFanOut::Names NoticeFanOut::once(const Names& list) const {
  Names out;
  for (const std::string& n : list)
    if (!contains(out, n)) out.push_back(n);
  return out;
}

// The cut comes before the repeats are removed because index counts positions in the raw list. For
// {a, b, c} and index 0 the result is {b, c}; an index at or past the last entry gives an empty
// set. index must be at least -1, which selects the whole list.
NoticeFanOut::Names NoticeFanOut::below(const Names& list, int index) const {
  Names out;
  for (int i = index + 1; i < static_cast<int>(list.size()); ++i) out.push_back(list[i]);
  return once(out);
}

// The size check lets an index past the end return the whole list instead of reading beyond it.
NoticeFanOut::Names NoticeFanOut::notBelow(const Names& list, int index) const {
  Names out;
  for (int i = 0; i <= index && i < static_cast<int>(list.size()); ++i) out.push_back(list[i]);
  return once(out);
}

NoticeFanOut::Names NoticeFanOut::cmNodes() const {
  return once(in_.cm_list);
}

NoticeFanOut::Names NoticeFanOut::resdNodes() const {
  return once(in_.resd_list);
}

NoticeFanOut::Names NoticeFanOut::regmgrNodes(const std::string& region) const {
  for (const Region& r : in_.regions)
    if (r.name == region) return once(r.managers);
  return {};
}

NoticeFanOut::Names NoticeFanOut::cmResdReceivers() const {
  return minus(resdNodes(), {in_.self});
}

// With cm_list {a, b, c, d}, my_cm 1 and d a resource-manager node, below gives {c, d} and the
// subtraction leaves {c}, since d is already told as a resource-manager node.
NoticeFanOut::Names NoticeFanOut::cmLowerCandidates() const {
  return minus(below(in_.cm_list, in_.my_cm), cmResdReceivers());
}

// This machine stays in the result even when it is a resource-manager node too, because
// cmResdReceivers leaves it out.
NoticeFanOut::Names NoticeFanOut::cmOtherCandidates() const {
  return minus(notBelow(in_.cm_list, in_.my_cm), cmResdReceivers());
}

NoticeFanOut::Names NoticeFanOut::resdLowerCandidates() const {
  return below(in_.resd_list, in_.my_resd);
}

NoticeFanOut::Names NoticeFanOut::resdOtherCandidates() const {
  return notBelow(in_.resd_list, in_.my_resd);
}

NoticeFanOut::Names NoticeFanOut::regionReceivers(const std::string& region, bool cm_notice) const {
  Names left_out = cm_notice ? unite(resdNodes(), cmNodes()) : resdNodes();
  return minus(regmgrNodes(region), left_out);
}

NoticeFanOut::Names NoticeFanOut::direct(const Names& exclude, const std::string& region) const {
  Names out;
  for (const Machine& m : in_.machines) {
    // Regions are matched by exact spelling, unlike machine names, which go through same_.
    if (!region.empty() && m.region != region) continue;
    if (contains(exclude, m.name) || contains(out, m.name)) continue;
    out.push_back(m.name);
  }
  return out;
}

NoticeFanOut::Names NoticeFanOut::regmgrLowerCandidates() const {
  return below(in_.regmgr_list, in_.my_regmgr);
}

NoticeFanOut::Names NoticeFanOut::regmgrRegionMachines() const {
  // An empty region means "no filter" to direct, so without this return a machine in no region
  // would get the machines of the whole cluster.
  if (in_.my_region.empty()) return {};
  return direct(once(in_.regmgr_list), in_.my_region);
}
