// getClusterMachineNamesFromResd: the names of the cluster's machines, for
// a command that acts on every machine (cvrctl -g).
//
// Asks the resource managers of the local cluster's list, in order, with
// the machine query (QueryMachinesCmd 32, every machine); the first that
// answers in full gives the names: the members of the machine groups it
// answers and the single machines, each name once, in the order they came.
// A manager that cannot be reached, or that breaks off or answers wrongly
// (as while it restarts), is passed over for the next, and nothing it
// answered is kept. When none of them answers (no manager runs, as before
// the cluster is started), the names are the machine stanzas of the
// configuration read (not the default one), in name order. Every connect,
// read and write is bounded.
//
// REQUIRES: the configuration has been read (CvConfig::this_cluster).
// Answers the number of names (names is cleared first), or -1 when there is
// no local cluster (names empty).
// Not thread-safe: a command's one thread.
#pragma once

#include <vector>

#include "util/String.h"

int getClusterMachineNamesFromResd(std::vector<string>& names);
