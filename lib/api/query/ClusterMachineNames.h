// getClusterMachineNamesFromResd: the names of the cluster's machines, for
// a command that acts on every machine (cvrctl -g).
//
// Asks the resource managers of the local cluster's list, in order, with
// the machine query (QueryMachinesCmd 32, every machine); the first that
// answers gives the names: the members of the machine groups it answers and
// the single machines, each name once, in the order they came. When none of
// them can be reached (no manager runs, as before the cluster is started),
// the names are the machine stanzas of the configuration read (not the
// default one), in name order. Every connect, read and write is bounded.
//
// REQUIRES: the configuration has been read (CvConfig::this_cluster).
// Answers the number of names (names is cleared first), or -1 when there is
// no local cluster or a resource manager answered wrongly (names empty).
// Not thread-safe: a command's one thread.
#pragma once

#include <vector>

#include "util/String.h"

int getClusterMachineNamesFromResd(std::vector<string>& names);
