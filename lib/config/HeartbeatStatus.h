// The heartbeat status of a machine or of one of its adapters, as the region
// manager's adapter heartbeats decide it, and the names traces and dumps give
// them. The name functions are pure and thread-safe.
#pragma once

enum HeartbeatStatus_t { HB_UNKNOWN = 0, HB_UP = 1, HB_DOWN = 2, HB_REGION_DOWN = 3 };

// "HB_UNKNOWN", "HB_UP", "HB_DOWN", "HB_REGION_DOWN"; any other value
// "UNKNOWN".
const char* heartbeatStatusName(int status);
// A machine's heartbeat status: "UP", "DOWN", anything else "UNKNOWN".
const char* machineHeartbeatStatusName(int status);
