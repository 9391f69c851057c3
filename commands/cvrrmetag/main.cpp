/*
 * Hands the arguments to cvrrmetag_main and exits with its status.
 */
#include "CvrRmETagCommand.h"

int main(int argc, char** argv) { return cvrrmetag_main(argc, argv); }
