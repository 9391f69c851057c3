// MachineRouter collects what a machine or machine-group query answers, the
// machine groups and the single hosts, and then routes it on the answer
// stream with route_machines:
//   - every added group, in the order added, as one machine-group object
//     (CV_MachineGroupType: a copy in the answer form of CvMachineGroup,
//     with the group's name and region and the member machines that pass
//     the filter, in full form, which the receiver reads into records of
//     its own; under the summary mark also the group's summary, which the
//     caller brought up to date), and
//   - then every added host that the machine registry knows, as one machine
//     object (CV_MachineType, full form).
// Each group and each machine is first offered to the calling thread's route
// transaction (route_admits, job/JobStep.h): the query handler installs
// itself and decides, often by asking the router's own enableRoute. The
// filter is asked for a machine while that machine's lock is held shared.
//
// Ownership: the router holds one reference on every added group until it
// goes; hosts are kept by name and looked up when routed.
// Locking: route_machines takes a group's lock shared to read its members
// and region, never together with a machine lock; it then holds the locks
// of one group's members shared while that group is written (shared holds
// only, each machine otherwise locked alone). Not thread-safe: one handler
// owns the router.
// route_machines answers nonzero when everything was written, 0 at the first
// failure of the stream.
#pragma once

#include <vector>

#include "util/String.h"

class CvMachine;
class CvMachineGroup;
class CvStream;
class Element;

class MachineRouter {
 public:
  MachineRouter() = default;
  ~MachineRouter();
  MachineRouter(const MachineRouter&) = delete;
  MachineRouter& operator=(const MachineRouter&) = delete;

  // The route-all mark: the router's own filter then admits everything.
  void set_route_all(int on) { route_all_ = on; }
  int route_all() const { return route_all_; }
  // The summary mark (the machine-group query's answer): each group copy
  // carries the group's summary (CvMachineGroup::status()).
  void set_route_summary(int on) { route_summary_ = on; }
  int route_summary() const { return route_summary_; }

  // Takes one reference on group; null is ignored.
  void addMachineGroup(CvMachineGroup* group);
  void addHost(const string& name);

  int route_machines(CvStream& s);
  // The router's own filter: everything under the route-all mark; otherwise
  // machines and machine groups only when they belong to the configuration
  // in force (isCurrent), any other element always.
  int enableRoute(Element* e);

  // The member machines of group, each with one reference for the caller.
  static std::vector<CvMachine*> hold_members(CvMachineGroup* group);

  const std::vector<CvMachineGroup*>& groups() const { return groups_; }
  const std::vector<string>& hosts() const { return hosts_; }

 private:
  int route_group(CvStream& s, CvMachineGroup* group);
  int route_host(CvStream& s, const string& name);

  int route_all_ = 0;
  int route_summary_ = 0;
  std::vector<CvMachineGroup*> groups_;
  std::vector<string> hosts_;
};
