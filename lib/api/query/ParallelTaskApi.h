// The task call of the programming interface that a parallel step's launcher
// uses: start every ready task of the caller's running step on a host, as one
// command run by that host's starter, and hand back the connection that is
// the command's standard input (and that it writes its output on).
//
// cv_start_parallel_tasks(host, step_id, command) answers
//   > 0  a descriptor (close-on-exec, never 0, 1 or 2, no time-outs): the
//        started command's descriptor 0, read until end of file; the caller
//        closes it
//   -2   no task of the step on that host is ready (they have all been
//        started)
//   -3   the execution daemon of the host could not be reached, or the
//        conversation broke off before the answer (refused or timed-out
//        connect, no answer to the preamble, end of input, a malformed or
//        unexpected record, a peer that closed without answering), or the
//        configuration that names its port cannot be read
//   -8   the step is not known on that host, the caller is neither its
//        owner nor root, or the step has already terminated there
//   -13  the step is preempted on that host
//   any other negative number the host answered
//   -1   a null host, step id or command
// The startd port is that of task_start_startd_port (TaskStartExchange.h).
//
// The conversation is task_start_exchange's with the command number 130:
//   host:   {first int}: negative = the result; 0 = ready for the command
//   caller: {command}
//   host:   {answer}: 0 = started, else the result
// The command is run by /bin/sh -c as the step's owner: the caller quotes
// its words.
//
// Thread safety: as task_start_exchange: calls on different threads may run
// at once, once the configuration has been read.
#pragma once

constexpr int CV_PARALLEL_START_BROKE_OFF = -3;

int cv_start_parallel_tasks(const char* host, const char* step_id, const char* command);

// The same with the execution daemon at host:port, for a caller that knows
// the port.
int cv_start_parallel_tasks_at(const char* host, int port, const char* step_id, const char* command);
