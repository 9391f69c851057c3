// How an administrative command opens the query interface for its cluster
// configuration, and how it reports a query call that failed. The energy
// commands (cvrqetag, cvrrmetag, cvreinitcmd) start the same way and print
// the same messages, with the command's name as %1$s.
//
// OpenCommandQuery(command, &handle): cvr_init_resmgr with CVR_API_VERSION,
// then the interface's process object must hold the configuration (the local
// cluster stanza) and that stanza a non-empty first entry in its resource
// manager list. Answers the process object
// (ResourceManagerApiProcess::theResourceManagerApiProcess, owned by the
// interface; its config() is then not NULL) with *handle open; the caller
// closes it with cvr_free_resmgr. On failure answers NULL after printing
// why: the interface's error explained, "2512-023 Could not obtain
// configuration data." or "The resource manager is not defined in the
// Corvane configuration file."; the interface is then closed again and
// *handle is NULL.
//
// ReportQueryFailure(command, rc, err): for a query call's result other
// than CVR_API_OK: CVR_API_COMM_ERROR prints 2512-301 naming
// Corva_resource_mgr and the host the process object last tried; any other
// result explains err. err stays the caller's.
//
// Not thread-safe: the commands are single-threaded.
#pragma once

#include "api/query/QueryApi.h"

class CvError;
class ResourceManagerApiProcess;

ResourceManagerApiProcess* OpenCommandQuery(const char* command, cvr_resmgr_handle_t* handle);
void ReportQueryFailure(const char* command, int rc, CvError* err);
