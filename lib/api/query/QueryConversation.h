// The conversations of the query interface with a daemon: the resource
// manager's queries (preamble, the command with its QueryParms, then one
// record of objects closed by the ending integer) and the execution
// daemon's workload statistics query (preamble, command 97 with its
// QueryParms, then an int answer and one empty record). The energy tag
// query's record of objects is preceded by the number of tags (an int; -2
// when the cluster is not energy aware), and must hold that many. Internal to the
// query interface.
//
// Bounds: the connect, each read and write, and the whole conversation are
// bounded (a peer that sends a byte now and then cannot hold the command);
// an answer is capped in its number of objects.
//
// Results: CVR_API_OK; CVR_API_COMM_ERROR when the daemon could not be
// reached or its answer broke off, could not be decoded or held an object
// of another kind than the query's; CVR_API_ERROR for an answer too large
// and for the execution daemon's refusals. *err receives the error.
//
// Ownership: ask_resource_manager leaves the answer's objects in
// q->objects, each with one reference the query holds (let_go gives it
// back); on failure nothing is kept. Thread safety: none (one command
// thread).
#pragma once

#include <memory>

#include "api/query/QueryState.h"

class CvStream;
class Element;

namespace query_api {

// The daemon names the caller prints in 2512-301.
extern const char* const kResMgrName;
extern const char* const kStartdName;

// Connects to daemon (its name for the messages) on host:port under the
// conversation's bounds and exchanges the connection preamble; the stream
// answered is in encode mode and owns its socket. On failure the result is
// null, rc is CVR_API_COMM_ERROR and *err is set; reached tells whether the
// connection was accepted.
std::unique_ptr<CvStream> open_daemon_stream(const char* daemon, const char* host, int port, CvError** err,
                                             int& rc, bool& reached);

// reached tells whether the daemon accepted the connection at all.
int ask_resource_manager(const char* host, int port, QueryState* q, CvError** err, bool& reached);

// The workload statistics query of q to the execution daemon of host. No
// object is ever handed out: this platform's execution daemon answers that
// it does not measure its steps' resources (3), or refuses the query (1).
int ask_startd_qlmstat(const char* host, int port, QueryState* q, CvError** err);

// e as the object type of a query of that type (the pointer handed out),
// NULL when e is of another kind.
void* object_of(cvr_query_type_t type, Element* e);

// Gives back the query's reference on e.
void let_go(Element* e);

}  // namespace query_api
