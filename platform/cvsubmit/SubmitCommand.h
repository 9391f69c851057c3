// SubmitCommand is the cvsubmit program: "cvsubmit [-q] job_command_file".
// It parses the file as the real user (cvparseM, cvparseV), opens every
// executable and the file itself, reads the cluster configuration (the
// master file named by CORVA_CONFIG, else /etc/Corva.cfg) for the local
// scheduling daemon's stream port (SCHEDD_STREAM_PORT), asks that daemon
// for a job number and sends it the job with its files (SubmitClient).
//
// On success it prints the job id ("<host>.<number>") on `out` and answers
// 0 (-q: prints nothing). Every failure prints one line "cvsubmit: <reason>"
// on `err` and answers 1: a bad file, a file that cannot be read, no
// configuration, no daemon, a drained daemon, a refused job.
// Not thread-safe: it is the process's one run.
#pragma once

#include <cstdio>

int submitMain(int argc, char** argv, FILE* out, FILE* err);
