// read_command_configuration reads the cluster configuration for a user
// command, as the daemons read it (CvConfigParser on the master file that
// CORVA_CONFIG or the default names), and answers the cluster's settings
// (CvConfig::this_cluster, owned by CvConfig), or null after printing why
// to err under the program's name: "<program>: the configuration cannot be
// read: <reason>" or "<program>: the configuration <file> gives no cluster
// settings". Call it once, from the command's main thread.
#pragma once

#include <cstdio>

class CvCluster;

CvCluster* read_command_configuration(const char* program, FILE* err);
