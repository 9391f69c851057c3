// The cluster key command cvrclusterauth: it checks its options and hands
// one key-creation request (-k) to the framework's cvr_cluster_auth, then
// writes the call's message.
//
// Thread safety: none; the command is single-threaded.
// Failure results: cvrclusterauth_main answers the exit status: 0 for the
// usage ("-?"), the help (-H), the version (-v) and a request that
// cvr_cluster_auth carried out; 1 for anything else on the command line
// (no option, -k twice, an unknown option, characters outside ASCII) and a
// failed request.
#pragma once

int cvrclusterauth_main(int argc, char** argv);
