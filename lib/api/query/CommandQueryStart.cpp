/*
 * Opens the query interface for a command and turns failures into printed messages.
 * OpenCommandQuery checks in order that the interface opened, that a cluster configuration is
 * loaded and that it names a resource manager; past the first check, a failure goes through
 * refuse(), which closes the handle. ReportQueryFailure serves the query calls made afterwards.
 */
#include "api/query/CommandQueryStart.h"

#include "api/query/ResourceManagerApiProcess.h"
#include "config/CvCluster.h"
#include "util/CvError.h"
#include "util/Debug.h"

namespace {

ResourceManagerApiProcess* refuse(cvr_resmgr_handle_t* handle) {
  cvr_free_resmgr(handle, nullptr);
  return nullptr;
}

}  // namespace

ResourceManagerApiProcess* OpenCommandQuery(const char* command, cvr_resmgr_handle_t* handle) {
  CvError* err = nullptr;
  if (cvr_init_resmgr(CVR_API_VERSION, handle, &err) != CVR_API_OK) {
    CvError::explain(err, D_ALWAYS);
    delete err;
    *handle = nullptr;
    return nullptr;
  }
  ResourceManagerApiProcess* process = ResourceManagerApiProcess::theResourceManagerApiProcess;
  // A missing process object and a missing configuration end in the same message.
  CvCluster* cluster = process ? process->config() : nullptr;
  if (!cluster) {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", command);
    return refuse(handle);
  }
  if (cluster->get_primary_resd().empty()) {
    dprintfx(D_ALWAYS, "%1$s: The resource manager is not defined in the Corvane configuration file.\n",
             command);
    return refuse(handle);
  }
  return process;
}

void ReportQueryFailure(const char* command, int rc, CvError* err) {
  ResourceManagerApiProcess* process = ResourceManagerApiProcess::theResourceManagerApiProcess;
  // err is not looked at here; the message is built from the process object, with an empty host
  // when there is none.
  if (rc == CVR_API_COMM_ERROR) {
    dprintfx(D_ALWAYS | D_CATALOG, 16, 113,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
             command, "Corva_resource_mgr", process ? process->get_resource_manager().c_str() : "");
    return;
  }
  CvError::explain(err, D_ALWAYS);
}
