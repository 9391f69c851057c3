/*
 * Hands argv to cvrclusterauth_main and exits with its status.
 */
#include "ClusterAuthMain.h"

int main(int argc, char** argv) { return cvrclusterauth_main(argc, argv); }
