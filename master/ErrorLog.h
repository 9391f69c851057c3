// The master's entries in the system error log (syslog, facility daemon,
// priority err), each tagged with the identifier of its kind.
// Thread-safe.
#pragma once

#include "util/String.h"

inline constexpr unsigned kConfigErrorId = 0x7E329831;
inline constexpr unsigned kStartedId = 0xAF2764D6;
inline constexpr unsigned kDiedId = 0xFDD5FA3A;
inline constexpr unsigned kRoleId = 0xEF583C1A;

void error_log(unsigned id, const string& text);
