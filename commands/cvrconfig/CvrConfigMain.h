// The configuration database command cvrconfig: it reads its options, runs
// one operation of cvr_config (db/lib/dbconfig/CvrConfig.h) on the database
// the master configuration file names and prints the results. Mode 0 (-i)
// first prepares the master file and the files (ConfigInit).
//
// Only root or an administrator (CORVA_ADMIN of the configuration in the
// database) may change the configuration (modes 1, 3, 5, 6, 7); the
// initialisation needs root; displays (2, 4) are open to everyone.
//
// Thread safety: none; the command is single-threaded.
// Failure results: cvrconfig_main answers the exit status: cvr_config's
// result once it ran; before, 1 for conflicting options, the one-file rule
// of -a -f, -? and a signal, 0 for -H and -v, -1 for the other failures.
#pragma once

#include <string>
#include <vector>

int cvrconfig_main(int argc, char** argv);

// Whether the effective user may change the configuration: root, or a user
// named in admins.
bool cvrconfig_may_change(unsigned int euid, const std::string& user, const std::vector<std::string>& admins);
