// launchMain: cvlaunch from its command line (LaunchArgs.h) and its
// environment to its exit code. Usage errors and missing variables print
// one line and the usage on `err` and answer 2.
//
// Master mode needs CORVA_STEP_ID and CORVA_HOSTFILE (the step's host file,
// one line per task besides the master task), and answers as
// runParallelMaster; the nodes are reached through their execution daemons
// (the port from the configuration, CORVA_CONFIG). Node mode needs
// CORVA_STEP_ID and the communication directory (CORVA_COMM_DIR, else the
// configuration's), writes its frames on descriptor 0 and answers as
// runNodePart. MPICH mode needs CORVA_STEP_ID (the spawner reads it) and
// CORVA_HOSTFILE, takes SIGTERM as the end of the step and answers as
// runMpichStart. Interactive mode needs none of them (runInteractive).
// One thread calls it, once per process.
#pragma once

#include <cstdio>

int launchMain(int argc, char** argv, FILE* out, FILE* err);
