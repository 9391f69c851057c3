// cvreinitcmd, the energy coefficients command: it reads its options in two
// passes (-?, -H, -v first; then -f, -n, -c, -a file, -m file, -l dir) and
// runs the chosen actions in a fixed order, -n, -l, -a, -c, -f, -m, whatever
// their order on the command line (EinitActions.h).
//
// Exit code: 0 for -?, -H and -v; 1 for a bad command line (after the usage)
// or arguments outside ASCII; otherwise 0 unless an action failed, which
// makes it -1 (255) while the later actions still run; -m sets it last,
// to 0 when the file matches the database and 1 when it does not (-1 when
// it cannot compare).
// Not thread-safe: single-threaded.
#pragma once

int cvreinitcmd_main(int argc, char** argv);
