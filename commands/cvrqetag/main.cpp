/*
 * Runs cvrqetag_main on the process arguments and returns its status.
 */
#include "CvrQETagCommand.h"

int main(int argc, char** argv) { return cvrqetag_main(argc, argv); }
