// The local time of t as the daemons' messages show it (the locale's date
// and time form); time_text gives "UNKNOWN" for 0, a time never set.
// FormatTimeLimit gives a time limit as the listings and the daemons'
// messages show it: "hh:mm:ss (<n> seconds)", "unlimited" below 0.
// Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>

#include "util/String.h"

string NLS_Time_r(time_t t);
string time_text(time_t t);
string FormatTimeLimit(int64_t seconds);
