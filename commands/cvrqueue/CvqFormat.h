// Text formatters of the long listing: byte amounts with a unit, limit
// values, island topologies, adapter requirements and blank stripping.
// Each returns a new text the caller owns; none fails.
// Thread-safe (no shared state).
#pragma once

#include <cstdint>

#include "util/String.h"
// AbbreviatedByteFormat2/3, which cvrstatus shares.
#include "util/ByteText.h"
// FormatTimeLimit, which the daemons share.
#include "util/TimeText.h"

struct _cvq_adapter_req;

// Bytes as AbbreviatedByteFormat3 with " (<n> bytes)".
string FormatByteLimit(int64_t bytes);
// A count as its decimal number.
string FormatUnitLimit(int64_t units);
// Replaces text with "<count> islands of <size> nodes"; empty for a count
// below 1.
string& formatIslandTopology(int count, int size, string& text);
// "<name>(<protocol>,<IP|US>,<shared|step_shared|not_shared>,<instances>
// instances,<comm level>)" of one adapter requirement record; empty for NULL.
string FormatAdapterReq(const _cvq_adapter_req* req);
// The text without leading and trailing blanks; empty for NULL.
string StripBlanks(const char* text);
