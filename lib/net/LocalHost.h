// The name this process gives for its own machine: set at start-up from the
// configuration (or by tests, which run several machines on one host), else
// the system's host name. Thread-safe.
#pragma once

#include "util/String.h"

string local_host_name();
void set_local_host_name(const char* name);
