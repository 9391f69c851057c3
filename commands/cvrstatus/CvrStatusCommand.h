// The machine status command cvrstatus: it reads its options in two passes,
// opens the query programming interface, asks for the regions where it
// needs them and then for one list of objects (clusters, machine groups,
// machines or super nodes), copies each object into a display record and
// prints one listing, with the summary after the standard machine listing.
//
// The option reading lives in CvsOptions.h; the topology test and the
// super-node tables are here so that they can be exercised on machines a
// test makes.
// Thread safety: none; cvrstatus is single-threaded and sets the program
// globals of CvsGlobals.h.
// Failure results: cvrstatus_main answers the exit status: 0 after a
// listing, an empty result or a help request; 1 after every error message
// (some paths end the program with exit directly, as the command's
// messages say).
#pragma once

#include "CvsClusterListings.h"
#include "util/String.h"

class CvMachine;

// The super-node listings' counts: row 0 super segments, row 1
// shuffle-exchange segments, row 2 sectors (six numbers each), and the 512
// super nodes. A slot with no group name is unused. The tables own their
// group names (free with CvsFreeSuperTables).
struct CvsSuperTables {
  static constexpr int kRows = 3;
  static constexpr int kSegments = 6;
  static constexpr int kSuperNodes = 512;
  SUPER_STATUS across[kRows][kSegments] = {};
  SUPER_STATUS nodes[kSuperNodes] = {};
};

// Counts the machine in the rows of its segment, shuffle-exchange segment
// and sector (ACROSS_SUPER) or in its super node's slot (SUPER): machs_num
// + 1, idle_machs + 1 when its execution daemon is "Idle". A number of -1
// means none; a number that has no slot (negative, or past the table) is
// passed over and counts nothing.
void CvsCountAcrossSuper(CvsSuperTables& tables, CvMachine* machine);
void CvsCountSuper(CvsSuperTables& tables, CvMachine* machine);
void CvsFreeSuperTables(CvsSuperTables& tables);

// Whether the machine belongs to the topology group: one of
// "supernode_NNN", "segment_NNN", "shuffle_NNN" and "sector_NNN" of its
// numbers (printed "%03d"; -1 gives no name) equals group.
bool CvsInTopologyGroup(CvMachine* machine, const string& group);

int cvrstatus_main(int argc, char** argv);
