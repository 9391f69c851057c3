// The heartbeat status of a machine or of one of its adapters, as the region
// manager's adapter heartbeats decide it.
#pragma once

enum HeartbeatStatus_t { HB_UNKNOWN = 0, HB_UP = 1, HB_DOWN = 2, HB_REGION_DOWN = 3 };
