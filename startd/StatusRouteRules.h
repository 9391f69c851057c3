// The choice a node of a step's node tree makes for each change of its own
// status: whether the change goes up the tree (HierarchicalStatusCmd, the
// roll-up of StartdStepStatusRollup.cpp) or straight to the scheduling
// daemon (JobStatusCmd). The first rule that applies decides:
//   a  the scheduling daemon asked for a fresh report (_send_status_hier)
//   b  no expectation, the previous state PENDING, not a rebuilt ended step
//   c  no expectation, the previous state READY before the network tables
//      were loaded, not a rebuilt ended step
//   d  an expectation, the previous state READY before the tables were
//      loaded: rule e is passed over
//   e  no expectation and the new state RUNNING
//   f  a rebuilt ended step held for a collection
//   g  the new state is the expected one
//   h  an expectation, and the step has ended (another end than expected)
//   i  the step has ended while a cycle is open
//   j  otherwise: not sent up the tree.
// "No expectation" is an expected state of STATE_UNINITIALIZED. Pure: no
// locks, no state; the caller holds the step's children status lock while it
// reads the inputs.
#pragma once

#include <string>

#include "job/Status.h"

struct StatusRouteInputs {
  Status::state_code old_state = Status::STATE_IDLE;
  Status::state_code new_state = Status::STATE_IDLE;
  Status::state_code expected = Status::STATE_UNINITIALIZED;  // _expt_state
  Status::state_code cycle = Status::STATE_UNINITIALIZED;     // _hstate
  bool fresh_report_asked = false;                             // _send_status_hier
  bool rebuilt = false;                                        // Flags 0x8000
  bool held_for_collection = false;                            // Flags 0x10000
  bool tables_loaded = true;
  bool terminated = false;
};

struct StatusRoute {
  char rule;  // 'a' .. 'j'
  bool send;  // up the tree
};

StatusRoute hierarchicalRoute(const StatusRouteInputs& in);

// The log line of a sending rule (without a line end), empty for j.
std::string hierarchicalRouteText(const StatusRoute& route, const StatusRouteInputs& in);
