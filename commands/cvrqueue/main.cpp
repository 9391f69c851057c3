/*
 * Hands the command line to cvrqueue_main and exits with its answer.
 */
#include "CvrQueueCommand.h"

int main(int argc, char** argv) { return cvrqueue_main(argc, argv); }
