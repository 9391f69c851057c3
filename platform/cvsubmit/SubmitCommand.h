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
//
// A connection that ends after the whole job was sent and before the
// daemon's last answer (the daemon died, say, after it had stored the job)
// is followed by the daemon's job query, on new connections for up to
// CORVA_SUBMIT_CONFIRM_SECONDS (default 60) while the daemon is restarted:
// a listed job counts as submitted (its id on `out`, a note on `err`); a job
// not listed, or no answer in time, is a failure, the latter saying that
// the outcome is unknown and how to look.
// Not thread-safe: it is the process's one run.
#pragma once

#include <cstdio>

int submitMain(int argc, char** argv, FILE* out, FILE* err);
