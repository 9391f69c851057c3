// The task calls of the programming interface that a parallel job's remote
// shell uses (cvspawn): start a command as a task of the caller's running
// step on another host, through that host's execution daemon, and hand back
// the connection that carries the task's output.
//
// cv_spawn_mpich_task(host, step_id, command, io_flag) answers
//   > 0  a descriptor (close-on-exec, never 0, 1 or 2) from which the task's
//        output is read until end of file; the caller closes it. With
//        io_flag 1 the task's standard output and error come on it; with 0
//        it only ends when the task does.
//   -2   the execution daemon of the host could not be reached, or the
//        conversation broke off before the answer (refused or timed-out
//        connect, no answer to the preamble, end of input, a malformed or
//        unexpected record, a peer that closed without answering), or the
//        configuration that names its port cannot be read
//   -7   every task of the step on that host has already been started
//   -8   the step is not known on that host, or the caller is neither its
//        owner nor root
//   -9   the step has already terminated on that host
//   any other negative number the host answered in place of its first ack
//   -1   a null host, step id or command
// The startd port is that of task_start_startd_port (TaskStartExchange.h).
//
// The conversation is task_start_exchange's with the command number 167:
//   host:   {first int}: negative = the result; 1 = the host holds the
//           step's master task, 0 = it does not
//   caller: {[manager pid (getppid()), only after 1], command, io_flag}
//   host:   {answer}: 0 = started, else the result
//
// cv_spawn_mpich_error(text) records the message of a failed start in the
// caller's log: the text goes to the default printer under D_FULLDEBUG
// (a command's debug log has it; standard error does not get it twice).
// Nothing goes on the network.
//
// Thread safety: the calls share no state of their own; the first call that
// reads the configuration must not race with other users of it.
#pragma once

int cv_spawn_mpich_task(const char* host, const char* step_id, const char* command, int io_flag);
void cv_spawn_mpich_error(const char* text);

// The conversation of cv_spawn_mpich_task with the execution daemon at
// host:port, for a caller that knows the port; the same results.
int cv_spawn_mpich_task_at(const char* host, int port, const char* step_id, const char* command, int io_flag);
