// QueryMachines (QueryMachinesCmd 32): the machine query. With QUERY_ALL
// every machine group goes to the router, and only visible machines (of the
// configuration in force and heard from by this resource manager) travel;
// with QUERY_HOST the named hosts, the members of named groups and, for
// "others", the members of the generated groups, each added when visible.
// The answer (MachineRouter's form) ends with the ending integer, always 0
// here since the query names no user. Parameters that cannot be read, and a
// failed send, end the transaction without an answer.
//
// Gives up the framework's thread control for its whole run.
#pragma once

#include <functional>

#include "MachineRouter.h"
#include "UserCommand.h"

class CvMachine;
class CvMachineGroup;

class QueryMachines : public UserCommand {
 public:
  void do_command() override;
  int enableRoute(Element* e) override;
  void set_thread_control() override;

  // Whether a machine is answered: it belongs to the configuration in
  // force and one of its daemons has reported here. REQUIRES: the
  // machine's lock held.
  static bool visible(CvMachine* m);
  // visible(m), read under the machine's lock taken shared. REQUIRES: the
  // machine's lock not held.
  static bool read_visible(CvMachine* m);
  // Calls each(group) for every machine group of the registry, in name
  // order, under CvMachineGroupSync taken shared.
  static void each_machine_group(const std::function<void(CvMachineGroup*)>& each);
  // Adds the member machines of group that are visible.
  static void offer_members(MachineRouter& router, CvMachineGroup* group);
  // Adds m when visible, under its lock taken shared.
  static void offer(MachineRouter& router, CvMachine* m);

  MachineRouter mrouter;
};
