// The machine status command cvrstatus: it reads its options in two passes,
// opens the query programming interface, asks for the regions where it
// needs them and then for one list of objects (clusters, machine groups,
// machines or super nodes), copies each object into a display record and
// prints one listing, with the summary after the standard machine listing.
//
// Thread safety: none; cvrstatus is single-threaded and sets the program
// globals of CvsGlobals.h.
// Failure results: cvrstatus_main answers the exit status: 0 after a
// listing, an empty result or a help request; 1 after every error message
// (some paths end the program with exit directly, as the command's
// messages say).
#pragma once

int cvrstatus_main(int argc, char** argv);
