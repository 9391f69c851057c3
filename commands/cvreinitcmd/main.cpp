/*
 * Runs cvreinitcmd_main on the process arguments and returns its result as exit status.
 */
#include "CvrEinitCommand.h"

int main(int argc, char** argv) {
  return cvreinitcmd_main(argc, argv);
}
