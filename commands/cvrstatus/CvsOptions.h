// The command line of cvrstatus: the two option passes, what they select
// (the listing, the query level, the host list, the topology group and the
// user-format codes) and the texts they print (usage, extended help,
// version line, the refusals).
//
// The passes are split from the run so that they can be exercised without a
// cluster: each answers -1 to go on, or the exit status after it has printed
// its message (and the usage where one is due); none of them exits.
// Ownership: the options record owns its host list (CvsFreeOptions releases
// it).
// Thread safety: none; cvrstatus is single-threaded. The second pass sets
// the globals W_option, T_option and Cmd_Debug.
// Failure results: as above; 1 for every refused command line.
#pragma once

#include "api/common/CmdLineLists.h"
#include "CvsMachineListings.h"
#include "util/String.h"

// Which listing is printed.
enum DisplayFormat {
  STATUS_SHORT_FORMAT = 0,
  STATUS_LONG_FORMAT = 1,
  STATUS_USER_F_FORMAT = 2,
  STATUS_USER_R_FORMAT = 3,
  STATUS_ADAPTER_LONG_FORMAT = 4,
  STATUS_MACH_RES_FORMAT = 5,
  STATUS_MACH_MCM_FORMAT = 6,
  STATUS_REGION_MGR_FORMAT = 7,
  STATUS_SUPER_FORMAT = 8,
};

// What the two passes read from the command line.
struct CvsOptions {
  int display_choice = STATUS_SHORT_FORMAT;
  QueryLevel query_level = CLUSTER_LEVEL;
  int l_option = 0, a_option = 0, f_option = 0, r_option = 0, d_option = 0;
  int R_option = 0, M_option = 0, h_option = 0, L_option = 0, e_option = 0;
  int format_list[kMaxFormatCodes] = {};  // -f / -r category codes
  int format_list_size = 0;
  char** hostlist = nullptr;  // NULL-ended, from -h or the operands
  string super_group;         // the -T group
  int operand_groups = 0;     // groups of bare host names seen
};

// Frees the host list of the options record and sets it to NULL.
void CvsFreeOptions(CvsOptions& o);

// The starting level: CLUSTER_LEVEL, then CORVA_STATUS_LEVEL when it names
// a level.
void CvsInitialLevel(CvsOptions& o);

// First pass ("?HvL:"): -?, -H and -v print (through the standard-output
// printer) and answer 0; -L sets the level (ACROSS_SUPER and SUPER also
// the super-node listing) or prints 2512-290 and answers 1. Every other
// option is passed over. -1 = go on.
int CvsFirstPass(int argc, char** argv, CvsOptions& o);

// Second pass ("DdlaRMr!%f!%h^e^WL^T:") and the -e check after it: each
// option is refused (2512-039 and the usage, 1) when a conflicting one is
// set at that moment, so the result depends on the order of the options.
// -1 = go on.
int CvsSecondPass(int argc, char** argv, CvsOptions& o);

// The short usage line.
void CvsPrintUsage();
// The extended help (-H).
void CvsPrintExtendedHelp();
