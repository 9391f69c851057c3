// The query interface's own state: the open interface, its prepared queries
// and the objects they handed out, and the error helpers of its calls.
// Internal to the query interface (QueryApi.cpp and its conversations).
//
// Ownership: a QueryState holds one reference on every object in objects
// (the answer's objects, or the machines taken from an answered machine
// group) until drop_objects; the objects an answered object owns (a
// cluster's unavailable machines) are listed in handed only. Every entry of
// handed is counted once in ResMgrState::handed_out, which cvr_get_data
// consults; the same object may be handed out by two queries (a machine of
// the command's own registry that two answers decoded into), hence the
// counts.
// Thread safety: none (one command thread).
#pragma once

#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/common/QueryParms.h"
#include "api/query/QueryApi.h"
#include "util/CvError.h"
#include "util/Ref.h"

class Element;
class FieldView;

namespace query_api {

struct QueryState {
  cvr_query_type_t type = CVR_JOBS_QUERY;
  int command = 0;
  Ref<QueryParms> parms;
  std::vector<Element*> objects;  // one reference held on each
  std::vector<std::pair<void*, cvr_query_type_t>> handed;
  void** array = nullptr;  // NULL-ended, malloc'd; entries point into objects
  const FieldView* view = nullptr;  // the answer's objects are read under it
};

struct HandedOut {
  cvr_query_type_t kind;
  int count;
};

struct ResMgrState {
  std::set<QueryState*> queries;
  // Every object handed out by a live query, with the kind it is read as.
  std::unordered_map<void*, HandedOut> handed_out;
};

// Whether h is the open interface's handle.
bool open_handle(cvr_resmgr_handle_t h);

// Stores e in *err (or drops it when err is NULL) and answers rc.
int fail(CvError** err, int rc, CvError* e);

}  // namespace query_api

// Each message is one line, as CvError::explain prints it.
#define API_ERROR(err, fmt, ...)                                                                       \
  query_api::fail(err, CVR_API_ERROR,                                                                  \
                  new CvError(0, CvError::SEVERROR, nullptr, fmt "\n" __VA_OPT__(, ) __VA_ARGS__))
#define COMM_ERROR(err, fmt, ...)                                                                      \
  query_api::fail(err, CVR_API_COMM_ERROR,                                                             \
                  new CvError(0, CvError::SEVERROR, nullptr, fmt "\n" __VA_OPT__(, ) __VA_ARGS__))
