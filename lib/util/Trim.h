// Text with the given blank characters taken off both ends. Thread-safe.
#pragma once

#include <string>

inline constexpr char kWhiteSpace[] = " \t\n\v\f\r";

std::string trim(const std::string& s, const char* blanks = kWhiteSpace);
