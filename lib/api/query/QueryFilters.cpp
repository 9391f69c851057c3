/*
 * Turns the typed filters of a query into the request that goes to a daemon: a command number, a
 * set of flag bits and the text lists that belong to them. query_request picks the command by
 * query type and hands the filters to the one helper that knows what that type accepts. The
 * helpers share the QueryParms object, whose Flag must be 0 on entry because both the grouping
 * check and the final default read 0 as "nothing chosen yet". A helper stops at the first filter
 * it does not take, and what earlier filters stored stays in the object.
 */
#include "api/query/QueryFilters.h"

#include "api/query/QueryState.h"
#include "fwork/AllCommands.h"
#include "util/CvError.h"

namespace query_api {
namespace {

// The filter's number is the index into the table, so the order of the names must follow the
// numbering of the filter types. With its 12 entries, 0 gives CVR_QUERY_USER and 11 gives
// CVR_QUERY_ETAGNAME, while -1 or 12 gives "unknown" instead of a read outside the table.
const char* filter_name(int t) {
  static const char* const names[] = {"CVR_QUERY_USER",     "CVR_QUERY_GROUP",     "CVR_QUERY_JOBID",
                                      "CVR_QUERY_STEPID",   "CVR_QUERY_STARTDATE", "CVR_QUERY_ENDDATE",
                                      "CVR_QUERY_HOST",     "CVR_QUERY_MEDIUM",    "CVR_QUERY_TOPOLOGY",
                                      "CVR_QUERY_CLASS",    "CVR_QUERY_ENERGY",    "CVR_QUERY_ETAGNAME"};
  return t >= 0 && t < static_cast<int>(sizeof names / sizeof names[0]) ? names[t] : "unknown";
}

// The number is printed beside the name so that a filter type outside the table can still be told
// from the message.
int refused(CvError** err, const cvr_query_filter_t& f, const char* query) {
  return API_ERROR(err, "The filter %s (%d) cannot be used with a %s query.", filter_name(f.filter_type),
                   static_cast<int>(f.filter_type), query);
}

// Copies a NULL-ended text list; answers whether it held any text.
bool copy_list(char** texts, Vector<string>& out) {
  // A null list counts as an empty one. Texts are added to what out already holds, so two filters
  // of the same type merge into one list.
  for (char** p = texts; p && *p; ++p) out.insert(string(*p));
  return out.size() > 0;
}

// The filters of a jobs query become the request's flags and lists.
int jobs_parms(QueryParms* q, int n, cvr_query_filter_t* f, CvError** err) {
  for (int i = 0; i < n; ++i) {
    switch (f[i].filter_type) {
      case CVR_QUERY_JOBID:
        // The flag is set only when the list holds text. A filter with an empty list therefore
        // leaves no trace, and if no other filter sets a flag the request ends up as QUERY_ALL.
        if (copy_list(f[i].filter_data, q->JobList)) q->Flag |= QUERY_JOBID;
        break;
      case CVR_QUERY_STEPID:
        if (copy_list(f[i].filter_data, q->StepList)) q->Flag |= QUERY_STEPID;
        break;
      case CVR_QUERY_HOST:
        if (copy_list(f[i].filter_data, q->HostList)) q->Flag |= QUERY_HOST;
        break;
      case CVR_QUERY_USER:
        if (copy_list(f[i].filter_data, q->UserList)) q->Flag |= QUERY_USER;
        break;
      case CVR_QUERY_CLASS:
        if (copy_list(f[i].filter_data, q->ClassList)) q->Flag |= QUERY_CLASS;
        break;
      case CVR_QUERY_GROUP:
        if (copy_list(f[i].filter_data, q->GroupList)) q->Flag |= QUERY_GROUP;
        break;
      case CVR_QUERY_MEDIUM:
        // This filter is a bare flag; its filter_data is not looked at.
        q->Flag |= QUERY_MEDIUM;
        break;
      default:
        return refused(err, f[i], "job");
    }
  }
  return CVR_API_OK;
}

// The summary's grouping: one of user, class or group, or none (the total).
int summary_parms(QueryParms* q, int n, cvr_query_filter_t* f, CvError** err) {
  for (int i = 0; i < n; ++i) {
    int bit = 0;
    switch (f[i].filter_type) {
      case CVR_QUERY_USER:
        bit = QUERY_USER;
        // The result of copy_list is ignored here, unlike in the jobs query: the filter type alone
        // chooses the grouping, and an empty list still groups by user.
        copy_list(f[i].filter_data, q->UserList);
        break;
      case CVR_QUERY_CLASS:
        bit = QUERY_CLASS;
        copy_list(f[i].filter_data, q->ClassList);
        break;
      case CVR_QUERY_GROUP:
        bit = QUERY_GROUP;
        copy_list(f[i].filter_data, q->GroupList);
        break;
      default:
        return refused(err, f[i], "job queue summary");
    }
    // A user filter followed by a class filter finds Flag at QUERY_USER and bit at QUERY_CLASS,
    // and is refused. Two user filters pass, and their texts end up in the same UserList.
    if (q->Flag != 0 && q->Flag != bit)
      return API_ERROR(err, "A job queue summary query is grouped by one of user, class or group only.");
    q->Flag = bit;
  }
  return CVR_API_OK;
}

// Machines and machine groups: a host list names them; no list, all.
int host_parms(QueryParms* q, int n, cvr_query_filter_t* f, const char* what, CvError** err) {
  for (int i = 0; i < n; ++i) {
    if (f[i].filter_type != CVR_QUERY_HOST) return refused(err, f[i], what);
    if (copy_list(f[i].filter_data, q->HostList)) q->Flag |= QUERY_HOST;
  }
  return CVR_API_OK;
}

int cluster_parms(QueryParms* q, int n, cvr_query_filter_t* f, CvError** err) {
  for (int i = 0; i < n; ++i) {
    if (f[i].filter_type != CVR_QUERY_ENERGY) return refused(err, f[i], "cluster");
    // Only the presence of the filter matters, so repeating it changes nothing.
    q->Flag |= QUERY_ENERGY;
  }
  return CVR_API_OK;
}

int qlmstat_parms(QueryParms* q, int n, cvr_query_filter_t* f, CvError** err) {
  for (int i = 0; i < n; ++i) {
    if (f[i].filter_type != CVR_QUERY_STEPID) return refused(err, f[i], "workload statistics");
    if (copy_list(f[i].filter_data, q->StepList)) q->Flag |= QUERY_STEPID;
  }
  return CVR_API_OK;
}

// Energy tags: by owner, by job or step, by tag name.
int etag_parms(QueryParms* q, int n, cvr_query_filter_t* f, CvError** err) {
  for (int i = 0; i < n; ++i) {
    switch (f[i].filter_type) {
      case CVR_QUERY_USER:
        if (copy_list(f[i].filter_data, q->UserList)) q->Flag |= QUERY_USER;
        break;
      case CVR_QUERY_STEPID:
        if (copy_list(f[i].filter_data, q->StepList)) q->Flag |= QUERY_STEPID;
        break;
      case CVR_QUERY_ETAGNAME:
        if (copy_list(f[i].filter_data, q->ETagList)) q->Flag |= QUERY_ETAGNAME;
        break;
      default:
        return refused(err, f[i], "energy tag");
    }
  }
  return CVR_API_OK;
}

// The queries that take no filter at all.
int no_parms(int n, cvr_query_filter_t* f, const char* what, CvError** err) {
  // f is read only when n is above 0, so a caller without filters may pass a null array.
  return n > 0 ? refused(err, f[0], what) : CVR_API_OK;
}

}  // namespace

int query_request(cvr_query_type_t type, int n, cvr_query_filter_t* f, QueryParms* q, int* command,
                  CvError** err) {
  int rc;
  switch (type) {
    case CVR_JOBS_QUERY:
      *command = QueryJobsCmd;
      rc = jobs_parms(q, n, f, err);
      break;
    case CVR_JOBQ_SUMMARY_QUERY:
      *command = QueryJobQueueSummaryCmd;
      rc = summary_parms(q, n, f, err);
      break;
    case CVR_REGIONS_QUERY:
      *command = QueryRegionsCmd;
      rc = no_parms(n, f, "regions", err);
      break;
    case CVR_MACHINES_QUERY:
      *command = QueryMachinesCmd;
      rc = host_parms(q, n, f, "machines", err);
      break;
    case CVR_MACHINE_GROUP_QUERY:
      *command = QueryMachineGroupCmd;
      rc = host_parms(q, n, f, "machine group", err);
      break;
    case CVR_CLUSTER_QUERY:
      *command = QueryClustersCmd;
      rc = cluster_parms(q, n, f, err);
      break;
    // Both super node queries go out under the machines command, and since they take no filters
    // their Flag always becomes QUERY_ALL.
    case CVR_ACROSS_SUPERNODE_QUERY:
    case CVR_SUPERNODE_QUERY:
      *command = QueryMachinesCmd;
      rc = no_parms(n, f, "super node", err);
      break;
    case CVR_QLMSTAT_QUERY:
      *command = QueryQlmStatCmd;
      rc = qlmstat_parms(q, n, f, err);
      break;
    case CVR_ENERGYTAG_QUERY:
      *command = QueryEnergyTagCmd;
      rc = etag_parms(q, n, f, err);
      break;
    default:
      // Returns before *command is written, so the caller must not use it after a failure.
      return API_ERROR(err, "cvr_query_set: the query type %d is not supported.", static_cast<int>(type));
  }
  // Flag still at 0 means no filter narrowed the request. Some flag is then set explicitly, and
  // only on success, since a refused request is not to be sent.
  if (rc == CVR_API_OK && q->Flag == 0) q->Flag = QUERY_ALL;
  return rc;
}

}  // namespace query_api
