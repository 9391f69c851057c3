// The local time of t as the daemons' messages show it (the locale's date
// and time form); time_text gives "UNKNOWN" for 0, a time never set.
// Thread-safe.
#pragma once

#include <ctime>

#include "util/String.h"

string NLS_Time_r(time_t t);
string time_text(time_t t);
