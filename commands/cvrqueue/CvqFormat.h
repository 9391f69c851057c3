// Text formatters of the long listing: byte amounts with a unit, limit
// values, island topologies, adapter requirements and blank stripping.
// Each returns a new text the caller owns; none fails.
// Thread-safe (no shared state).
#pragma once

#include <cstdint>

#include "util/String.h"
// FormatTimeLimit, which the daemons share.
#include "util/TimeText.h"

struct _cvq_adapter_req;

// Bytes below 1024 as "<n> b"; larger amounts in the largest unit of kb, mb,
// gb, tb, pb, eb that keeps the number at 1 or more, with three decimals
// ("1.500 kb"). Negative amounts print as "0 b".
string AbbreviatedByteFormat2(int64_t bytes);
// As AbbreviatedByteFormat2 with trailing zero decimals dropped ("1.5 kb",
// "2 mb").
string AbbreviatedByteFormat3(int64_t bytes);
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
