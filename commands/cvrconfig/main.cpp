/*
 * Passes the arguments to cvrconfig_main and returns its result as exit status.
 */
#include "CvrConfigMain.h"

int main(int argc, char** argv) {
  return cvrconfig_main(argc, argv);
}
