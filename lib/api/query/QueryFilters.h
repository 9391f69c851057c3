// The request of a query: which resource-manager (or execution-daemon)
// command a query type is sent as, and the QueryParms flags and lists its
// filters become. Internal to the query interface.
//
// query_request answers CVR_API_OK with *command set and parms filled, or
// CVR_API_ERROR (with *err) for a type the interface does not answer or a
// filter the type does not take; parms is then left half-filled for the
// caller to drop. Thread safety: none needed (no shared state).
#pragma once

#include "api/common/QueryParms.h"
#include "api/query/QueryApi.h"

class CvError;

namespace query_api {

int query_request(cvr_query_type_t type, int n, cvr_query_filter_t* filters, QueryParms* parms, int* command,
                  CvError** err);

}  // namespace query_api
