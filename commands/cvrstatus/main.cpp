/*
 * Hands the command line to cvrstatus_main, whose result becomes the exit status.
 */
#include "CvrStatusCommand.h"

int main(int argc, char** argv) { return cvrstatus_main(argc, argv); }
