#include "api/query/QueryApi.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "api/common/QueryParms.h"
#include "api/query/QueryConversation.h"
#include "api/query/QueryFilters.h"
#include "api/query/QueryState.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvMachine.h"
#include "config/CvMasterConfig.h"
#include "sdo/Element.h"
#include "util/CvError.h"
#include "util/Ref.h"

using query_api::HandedOut;
using query_api::QueryState;
using query_api::ResMgrState;

int query_api::fail(CvError** err, int rc, CvError* e) {
  if (err)
    *err = e;
  else
    delete e;
  return rc;
}

namespace {

// The one open interface (the commands open one at a time).
ResMgrState* g_state = nullptr;

ResMgrState* state_of(cvr_resmgr_handle_t h) { return static_cast<ResMgrState*>(h); }

bool known_handle(cvr_resmgr_handle_t h) {
  return h && h == g_state && ResourceManagerApiProcess::theResourceManagerApiProcess;
}

void hand_out(ResMgrState* rm, QueryState* q, void* object, cvr_query_type_t kind) {
  auto it = rm->handed_out.find(object);
  if (it == rm->handed_out.end())
    rm->handed_out.emplace(object, HandedOut{kind, 1});
  else
    ++it->second.count;
  q->handed.emplace_back(object, kind);
}

// Forgets what the query handed out and gives back its objects.
void drop_objects(ResMgrState* rm, QueryState* q) {
  if (rm) {
    for (auto& h : q->handed) {
      auto it = rm->handed_out.find(h.first);
      if (it != rm->handed_out.end() && --it->second.count <= 0) rm->handed_out.erase(it);
    }
  }
  q->handed.clear();
  for (Element* e : q->objects) query_api::let_go(e);
  q->objects.clear();
  free(q->array);
  q->array = nullptr;
}

void free_query(ResMgrState* rm, QueryState* q) {
  drop_objects(rm, q);
  q->parms.reset(__PRETTY_FUNCTION__);
  delete q;
}

// The invoking user, for the request's issuer fields.
void set_issuer(QueryParms* q) {
  q->Uid = static_cast<int>(getuid());
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found) q->Name = string(found->pw_name);
}

// The answer of the resource managers of the list, in order: the first one
// that answers serves the query. Only when none could be reached is the
// failure a communication error of the first.
int ask_resource_managers(CvCluster* cluster, QueryState* q, CvError** err) {
  ResourceManagerApiProcess* proc = ResourceManagerApiProcess::theResourceManagerApiProcess;
  proc->set_resource_manager(string());
  Vector<string> hosts = cluster->get_resource_manager_list();
  if (hosts.size() == 0) return API_ERROR(err, "The resource manager is not defined in the configuration.");
  int port = cluster->get_resd_stream_port();
  CvError* first = nullptr;
  int rc = CVR_API_COMM_ERROR;
  proc->set_resource_manager(hosts[0]);
  for (int i = 0; i < hosts.size(); ++i) {
    CvError* e = nullptr;
    bool reached = false;
    rc = query_api::ask_resource_manager(hosts[i].c_str(), port, q, &e, reached);
    if (rc == CVR_API_OK) {
      delete first;
      proc->set_resource_manager(hosts[i]);
      return CVR_API_OK;
    }
    // A daemon that answered wrongly is not passed over for another one:
    // its failure is the one to tell.
    if (reached) {
      delete first;
      proc->set_resource_manager(hosts[i]);
      return query_api::fail(err, rc, e);
    }
    if (!first) {
      first = e;
    } else {
      delete e;
    }
  }
  return query_api::fail(err, rc, first);
}

// Hands out the query's objects: the NULL-ended array, and the objects a
// cluster holds that its attributes hand out (its unavailable machines).
int hand_out_answer(ResMgrState* rm, QueryState* q, void*** objects, CvError** err) {
  if (q->objects.empty()) return CVR_API_OK;
  q->array = static_cast<void**>(calloc(q->objects.size() + 1, sizeof(void*)));
  if (!q->array) {
    drop_objects(rm, q);
    return API_ERROR(err, "cvr_query_get_data: out of memory.");
  }
  for (size_t i = 0; i < q->objects.size(); ++i) {
    q->array[i] = query_api::object_of(q->type, q->objects[i]);
    hand_out(rm, q, q->array[i], q->type);
    if (q->type != CVR_CLUSTER_QUERY) continue;
    ClusterStatus* status = static_cast<CvCluster*>(q->array[i])->status();
    if (!status) continue;
    ContextList<CvMachine>::cursor_t c = nullptr;
    for (CvMachine* m = status->unavailable_machines().next(c); m; m = status->unavailable_machines().next(c))
      hand_out(rm, q, m, CVR_MACHINES_QUERY);
  }
  *objects = q->array;
  return CVR_API_OK;
}

}  // namespace

bool query_api::open_handle(cvr_resmgr_handle_t h) { return known_handle(h); }

int cvr_init_resmgr(int version, cvr_resmgr_handle_t* handle, CvError** err) {
  if (!handle) return API_ERROR(err, "cvr_init_resmgr: no handle address was given.");
  *handle = nullptr;
  if (version != CVR_API_VERSION)
    return API_ERROR(err, "cvr_init_resmgr: interface version %d is not supported (this library speaks %d).",
                     version, CVR_API_VERSION);
  if (g_state) return API_ERROR(err, "cvr_init_resmgr: the interface is already open.");
  CvConfig::initialize();
  CvMasterConfig master;
  CvConfigParser parser;
  try {
    parser.read_configuration(master);
  } catch (CvError* ce) {
    CvError* e = new CvError(0, CvError::SEVERROR, nullptr, "The configuration cannot be read: %s\n", ce->text().c_str());
    delete ce;
    return query_api::fail(err, CVR_API_ERROR, e);
  }
  auto* rm = new ResMgrState;
  ResourceManagerApiProcess::theResourceManagerApiProcess = new ResourceManagerApiProcess;
  g_state = rm;
  *handle = rm;
  return CVR_API_OK;
}

int cvr_query_set(cvr_resmgr_handle_t handle, cvr_query_handle_t* query, cvr_query_type_t type, int filter_count,
                  cvr_query_filter_t* filters, CvError** err) {
  if (!query) return API_ERROR(err, "cvr_query_set: no query address was given.");
  *query = nullptr;
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_set: the interface is not open.");
  if (filter_count < 0 || (filter_count > 0 && !filters))
    return API_ERROR(err, "cvr_query_set: %d filters were given.", filter_count);
  auto* q = new QueryState;
  q->type = type;
  q->parms = Ref<QueryParms>(new QueryParms(CMD_FROM_USER), __PRETTY_FUNCTION__);
  set_issuer(q->parms.get());
  int rc = query_api::query_request(type, filter_count, filters, q->parms.get(), &q->command, err);
  if (rc != CVR_API_OK) {
    free_query(nullptr, q);
    return rc;
  }
  state_of(handle)->queries.insert(q);
  *query = q;
  return CVR_API_OK;
}

int cvr_query_get_data(cvr_resmgr_handle_t handle, cvr_query_handle_t query, cvr_query_source_t source,
                       const char* host, void*** objects, CvError** err) {
  if (!objects) return API_ERROR(err, "cvr_query_get_data: no object list address was given.");
  *objects = nullptr;
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_get_data: the interface is not open.");
  ResMgrState* rm = state_of(handle);
  auto* q = static_cast<QueryState*>(query);
  if (!q || !rm->queries.count(q)) return API_ERROR(err, "cvr_query_get_data: the query was not prepared.");
  drop_objects(rm, q);
  if (q->type == CVR_QLMSTAT_QUERY || source == CVR_QUERY_STARTD) {
    if (q->type != CVR_QLMSTAT_QUERY)
      return API_ERROR(err, "cvr_query_get_data: this query cannot be sent to an execution daemon.");
    if (source != CVR_QUERY_STARTD || !host || !*host)
      return API_ERROR(err, "cvr_query_get_data: the workload statistics query goes to the execution daemon of a "
                            "named host.");
  } else if (source != CVR_QUERY_RESOURCE_MANAGER || host) {
    return API_ERROR(err, "cvr_query_get_data: the source %d with host %s is not valid.", static_cast<int>(source),
                     host ? host : "(none)");
  }
  CvCluster* cluster = ResourceManagerApiProcess::theResourceManagerApiProcess->config();
  if (!cluster) return API_ERROR(err, "cvr_query_get_data: the configuration names no cluster.");
  // The execution daemon's answer carries no object on this platform.
  if (source == CVR_QUERY_STARTD)
    return query_api::ask_startd_qlmstat(host, cluster->get_startd_stream_port(), q, err);
  int rc = ask_resource_managers(cluster, q, err);
  if (rc != CVR_API_OK) return rc;
  return hand_out_answer(rm, q, objects, err);
}

int cvr_query_set_view(cvr_resmgr_handle_t handle, cvr_query_handle_t query, const FieldView* view,
                       CvError** err) {
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_set_view: the interface is not open.");
  auto* q = static_cast<QueryState*>(query);
  if (!q || !state_of(handle)->queries.count(q))
    return API_ERROR(err, "cvr_query_set_view: the query was not prepared.");
  q->view = view;
  return CVR_API_OK;
}

int cvr_get_data(cvr_resmgr_handle_t handle, void* object, cvr_data_specification specification, void* out,
                 CvError** err) {
  if (!known_handle(handle)) return API_ERROR(err, "cvr_get_data: the interface is not open.");
  if (!out) return API_ERROR(err, "cvr_get_data: no output address was given.");
  ResMgrState* rm = state_of(handle);
  auto it = rm->handed_out.find(object);
  if (!object || it == rm->handed_out.end())
    return API_ERROR(err, "cvr_get_data: the object was not returned by a query of this interface.");
  return cvr_object_data(it->second.kind, object, specification, out, err);
}

int cvr_query_free_data(cvr_resmgr_handle_t handle, cvr_query_handle_t* query, CvError** err) {
  if (!query || !*query) return API_ERROR(err, "cvr_query_free_data: no query was given.");
  if (!known_handle(handle)) return API_ERROR(err, "cvr_query_free_data: the interface is not open.");
  ResMgrState* rm = state_of(handle);
  auto* q = static_cast<QueryState*>(*query);
  if (!rm->queries.erase(q)) return API_ERROR(err, "cvr_query_free_data: the query is not one of this interface.");
  free_query(rm, q);
  *query = nullptr;
  return CVR_API_OK;
}

int cvr_free_resmgr(cvr_resmgr_handle_t* handle, CvError** err) {
  if (!handle || !*handle) return API_ERROR(err, "cvr_free_resmgr: no handle was given.");
  if (!known_handle(*handle)) return API_ERROR(err, "cvr_free_resmgr: the interface is not open.");
  ResMgrState* rm = state_of(*handle);
  for (QueryState* q : rm->queries) free_query(rm, q);
  delete rm;
  delete ResourceManagerApiProcess::theResourceManagerApiProcess;
  ResourceManagerApiProcess::theResourceManagerApiProcess = nullptr;
  g_state = nullptr;
  *handle = nullptr;
  return CVR_API_OK;
}

