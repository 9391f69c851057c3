// The accounting merge command cvracctmrg: it reads its options, checks
// that the caller is an administrator, chooses the hosts (-h, else every
// machine of the configuration that runs a scheduling daemon) and has the
// framework's AcctMrgCommand fetch each host's history into one global
// history file in the output directory (-d, else GLOBAL_HISTORY),
// printing one line per host.
//
// AcctMrgOptions / readAcctMrgOptions read the command line alone (no
// configuration), so that they can be exercised without a cluster.
// Thread safety: none; the command is single-threaded.
// Failure results: cvracctmrg_main answers the exit status: 0 for the
// usage, the help and the version, and after a merge in which every host
// either transferred its history or had an empty one; 1 after every error
// message, and when any host's history could not be merged.
#pragma once

#include <string>
#include <vector>

struct AcctMrgOptions {
  bool reservation = false;  // -R
  bool all_machines = true;  // cleared by -h
  std::vector<std::string> hosts;
  bool directory_given = false;  // -d
  std::string directory;
};

// What the command line asks for.
enum class AcctMrgAction { Run, ShortUsage, LongUsage, Version, BadUsage };

// Reads argv (argv[0] is the program). A word beginning with "-?" anywhere
// is ShortUsage before anything else is looked at; an unknown option, a
// missing value, an empty host or a word left after the options is
// BadUsage.
AcctMrgAction readAcctMrgOptions(int argc, char** argv, AcctMrgOptions& out);

int cvracctmrg_main(int argc, char** argv);
