// The conversation that starts tasks of a running step on a host through the
// host's execution daemon, which hands the connection on to the step's
// starter. The task requests of the programming interface (SpawnApi.h,
// ParallelTaskApi.h) differ only in their command number, in which first
// answers they know and in what their command record holds; the rest is
// here, once.
//
// On the connection (records are XDR records):
//   caller: {preamble}          host: {protocol version}
//   caller: {code, step id}
//   host:   {first int}: negative = the result; else one the request knows
//   caller: {the request's command record}
//   host:   {answer}: 0 = started, else the (negative) result
// Nothing is sent before the first int is read: the daemon hands the
// connection on to the step's starter, and bytes sent early would stay in
// the daemon's buffer. The answer is read as exactly its 8 raw bytes (the
// record mark of a one-int record and the int), past the stream's buffer,
// because the task's output follows it at once on the same connection.
// Every wait is bounded: the connect by 10 seconds, each answer by 120 (the
// starter serves one request at a time). The connection introduces the
// caller with the preamble (its MUNGE credential), so the host sees the
// invoking user; nothing of the credential is logged.
//
// Results of task_start_exchange:
//   > 0  a descriptor of the connection (close-on-exec, never 0, 1 or 2),
//        without time-outs, from which the task's output is read until end
//        of file; the caller closes it
//   < 0  the host's negative first int or answer
//   kTaskStartBrokeOff  the host could not be reached or the conversation
//        broke off before the answer (refused or timed-out connect, no
//        answer to the preamble, end of input, a malformed record, a first
//        int or answer the request does not know); logged under D_FULLDEBUG
//
// Thread safety: the exchange keeps no state of its own; many may run at
// once on different threads. task_start_startd_port reads the configuration
// on its first call, which must not race with other users of it.
#pragma once

#include <climits>
#include <functional>

class CvStream;

constexpr int kTaskStartBrokeOff = INT_MIN;

struct TaskStartRequest {
  int code = 0;                   // the command number
  const char* step_id = nullptr;  // not null
  // True for a non-negative first int after which the command record goes.
  std::function<bool(int first)> knows_first;
  // Routes the command record's items (the exchange ends the record);
  // false when the stream failed.
  std::function<bool(CvStream& s, int first)> command;
};

int task_start_exchange(const char* host, int port, const TaskStartRequest& request);

// The execution daemon's stream port of the local cluster, read from the
// configuration (CORVA_CONFIG) when no cluster has been read yet; -1 when
// none can be had.
int task_start_startd_port();
