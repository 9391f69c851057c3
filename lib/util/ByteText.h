// Byte amounts as the listings of the query commands print them.
// AbbreviatedByteFormat2 gives "<n> b" below 1024 and else the amount in the
// largest unit of kb, mb, gb, tb, pb, eb that keeps the number at 1 or more,
// with three decimals ("1.500 kb"); negative amounts print as "0 b".
// AbbreviatedByteFormat3 is the same with trailing zero decimals dropped
// ("1.5 kb", "2 mb").
// Thread-safe (no shared state); never fails.
#pragma once

#include <cstdint>

#include "util/String.h"

string AbbreviatedByteFormat2(int64_t bytes);
string AbbreviatedByteFormat3(int64_t bytes);
