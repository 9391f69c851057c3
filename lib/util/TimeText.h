// The local time of t as the daemons' messages show it (the locale's date
// and time form). Thread-safe.
#pragma once

#include <ctime>

#include "util/String.h"

string NLS_Time_r(time_t t);
