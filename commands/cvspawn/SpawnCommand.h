// The task spawner: the remote shell of a parallel job's start-up. It has
// a command started as a task of the running step (CORVA_STEP_ID) on the
// target host and relays the task's output to standard output, or, as
// "cvspawn.sshd", has the step's sshd started on the host and prints its
// port (decimal, no newline, a negative code too).
//
// cvspawn_main(argc, argv, spawner, out, err) runs one request and answers
// the exit code:
//   -1  started under another name, CORVA_STEP_ID not set, an option other
//       than -l, -n, -q, -x, or a command longer than the command buffer
//    1  too few arguments; a task that was not started (0 or a negative
//       result: for -2, -7, -8 and -9 the message goes to out and to the
//       spawner's error()); a task whose output could not be written to
//       out (the relay stops there); an sshd request answered with a
//       negative port, or a port that could not be written to out
//    0  the version line (-v); a task started and its output relayed to
//       end of file; an sshd port >= 0; a command whose first word is
//       "kill" (nothing is started: the step's own end stops its tasks)
// That is: 0 ran, 1 not started or its output lost, -1 not understood.
// Usage errors go to err, the version line, start failures, the port and
// the task's output to out.
//
// Debug log: with CV_COMMAND_DEBUG set the traces (D_FULLDEBUG) go to
// "/tmp/<name>.<pid>", created afresh with mode 0600 on a descriptor above
// 2 (never one of a closed standard descriptor); a file or link already
// there is neither followed nor written, and the traces go to standard
// error instead (said once on err). Without it the default
// printer is standard error with no trace categories.
//
// The function installs the default printer and the SIGXCPU / SIGXFSZ
// handler (exit 1), and opens "/dev/null" as standard input when that is
// closed. Single-threaded; call it once per process (tests call it again
// with their own spawner; it resets what it uses).
#pragma once

#include <cstdio>

class Spawner;

int cvspawn_main(int argc, char** argv, Spawner& spawner, FILE* out, FILE* err);
