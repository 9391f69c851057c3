// Host names as the administrator commands take them.
//
// formFullHostname(name): completes a short name (one without a dot) to the
// full name the resolver gives it (its canonical name, when that begins with
// the short name and a dot); a name with a dot, or one the resolver does not
// complete, is left as it is. Blocks on the resolver for a short name.
//
// set_ptp_hostlist(list, hosts, count): the first count names of hosts
// become the whole target list of a command.
//
// valid_host_name(name): whether a name may be handed to another program as
// a host: not empty, at most 255 characters of letters, digits, '.' and '-',
// not beginning with '-'.
//
// Pure functions; thread-safe.
#pragma once

#include <vector>

#include "util/String.h"

void formFullHostname(string& name);
void set_ptp_hostlist(std::vector<string>& list, const string* hosts, int count);
bool valid_host_name(const char* name);
