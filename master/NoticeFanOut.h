// NoticeFanOut: who a master tells of a new manager, as sets of machine
// names computed from the configuration alone (no queue, no lock, no
// network): the role lists, this machine's places in them, the cluster's
// machine list with each machine's region, and the regions with their
// region-manager lists. ManagerNotices queues a notice to the master of
// each name; the benchmark and the tests read the sets.
//
// A set holds each machine once (two names of one machine, short and long,
// are one: `same` decides, Machine::nameCompare in the master), in the
// order the list that brought it in gives. Every answer is a new vector;
// the object is immutable after construction and so thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

class NoticeFanOut {
 public:
  using Names = std::vector<std::string>;
  // True when a and b name the same machine.
  using Same = std::function<bool(const std::string& a, const std::string& b)>;

  struct Region {
    std::string name;
    Names managers;  // the region-manager candidates, in list order
  };
  struct Machine {
    std::string name;
    std::string region;  // empty: in no region
  };
  struct Input {
    std::string self;  // this machine
    Names cm_list;
    Names resd_list;
    int my_cm = 0;                  // this machine's index in cm_list (0 when not listed)
    int my_resd = 0;                // in resd_list
    Names regmgr_list;              // this machine's region's region-manager list
    int my_regmgr = 0;              // in regmgr_list
    std::vector<Machine> machines;  // the cluster's machine list, in order
    std::vector<Region> regions;    // the cluster's regions, in order
    std::string my_region;          // this machine's region (empty: none)
  };

  NoticeFanOut(Input in, Same same);

  // Set operations over names, by `same`.
  bool contains(const Names& set, const std::string& name) const;
  // list without repeats.
  Names once(const Names& list) const;
  // a then the names of b not in a.
  Names unite(const Names& a, const Names& b) const;
  // The names of a not in b.
  Names minus(const Names& a, const Names& b) const;

  Names cmNodes() const;    // the central-manager list, each machine once
  Names resdNodes() const;  // the resource-manager list, each machine once
  // The region-manager list of the region named (empty for an unknown one).
  Names regmgrNodes(const std::string& region) const;

  // The central manager's announcement. A: the resource-manager nodes but
  // this machine (told with a version report). B: the central-manager
  // candidates ranked below this machine that are not in A. C: the other
  // central-manager candidates not in A (this machine and those above it):
  // told nothing.
  Names cmResdReceivers() const;
  Names cmLowerCandidates() const;
  Names cmOtherCandidates() const;

  // The resource manager's announcement: the candidates ranked below this
  // machine (B) and the others (C).
  Names resdLowerCandidates() const;
  Names resdOtherCandidates() const;

  // The region forwarding of one region: its region-manager nodes but the
  // resource-manager nodes and, for the central manager's notice, the
  // central-manager nodes.
  Names regionReceivers(const std::string& region, bool cm_notice) const;

  // The direct fan-out: the cluster's machine list in order, without the
  // machines of exclude and, when region is not empty, only the machines of
  // that region. This machine is in it unless exclude holds it.
  Names direct(const Names& exclude, const std::string& region) const;

  // The region manager's announcement: its region's candidates ranked
  // below this machine, and the machines of its region that are not
  // region-manager candidates.
  Names regmgrLowerCandidates() const;
  Names regmgrRegionMachines() const;

  const Input& input() const { return in_; }

 private:
  Names below(const Names& list, int index) const;
  Names notBelow(const Names& list, int index) const;

  Input in_;
  Same same_;
};
