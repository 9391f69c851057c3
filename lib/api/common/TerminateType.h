// TerminateType_t says how a step is to be ended when the central manager
// or the programming interface asks its scheduling daemon to end it
// (JobTerminateCmd, JobControlSigCmd). The values travel on the wire.
#pragma once

enum TerminateType_t {
  TERMINATE_BY_REMOVE = 0,
  TERMINATE_BY_VACATE = 1,
  TERMINATE_BY_USER_HOLD = 2,
  TERMINATE_BY_SYSTEM_HOLD = 3,
  TERMINATE_BY_SIGNAL = 4
};

// "TERMINATE_BY_REMOVE", ...; "UNKNOWN" for any other value.
const char* enum_to_string(TerminateType_t type);
