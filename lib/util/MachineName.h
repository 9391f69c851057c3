// The framework's comparison of machine names, on which Machine::nameCompare
// and the name-keyed tables stand.
// machine_name_compare answers 0 when the two texts name the same machine,
// otherwise a nonzero value whose sign orders the names. Host names compare
// without regard to case; a null name is taken as the empty name.
// Thread-safe: it reads only its arguments.
#pragma once

int machine_name_compare(const char* a, const char* b);
