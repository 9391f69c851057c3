/*
 * Hands argv to cvracctmrg_main and exits with its status.
 */
#include "AcctMrgMain.h"

int main(int argc, char** argv) { return cvracctmrg_main(argc, argv); }
