// The date option of the commands ("-t MM/DD/[YY]YY"): get_start_date reads
// the word into a 12-digit buffer "YYYYMMDDhhmm" (the caller initialises it
// to "000000000000"; the time of day stays 00:00), time_cvt turns such a
// buffer into a time value (local time, the start of that day).
//
// A two-digit year YY is 20YY for 00 to 68 and 19YY for 69 to 99. The month
// and the day may have one or two digits; the day must exist in that month
// and year.
// Thread safety: none needed (no shared state; time_cvt uses mktime).
// Failure results: get_start_date answers 0, or 1 for a word that is no such
// date (the buffer is then unchanged); time_cvt answers -1 for a buffer
// that is not twelve digits or a time before the epoch.
#pragma once

#include <ctime>

constexpr int kCmdDateDigits = 12;

int get_start_date(const char* word, char (&buffer)[kCmdDateDigits + 1]);
time_t time_cvt(const char (&buffer)[kCmdDateDigits + 1]);
