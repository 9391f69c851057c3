// cvr_remove_energy_tags: the public call that asks the resource manager to
// remove energy policy tags (DeleteEnergyTagCmd 248) over an interface that
// cvr_init_resmgr opened.
//
// The tags removed are those of user (required), narrowed by the tag name,
// by a job ("host.job") or step ("host.job.step") id, and by a time: with
// deadline above 0 only tags last used before it go. NULL or "" for the tag
// name or the id means any. The resource manager decides whether the caller
// may remove the user's tags from the identity it authenticated for the
// connection (the owner or an administrator), never from the user name
// sent, which only names whose tags are meant.
//
// Results: CVR_API_OK (0) with *count the number of distinct tag names
// removed (0 when none matched); CVR_API_COMM_ERROR (1) when no resource
// manager of the configured list could be reached or the answer broke off
// (ResourceManagerApiProcess::get_resource_manager() then names the host for
// 2512-301); CVR_API_ERROR (2) for a bad handle or argument, a cluster that
// is not energy aware, a refused request or a failure at the resource
// manager. On failure *err receives a new CvError (the caller explains and
// deletes it; NULL drops it) and *count is 0.
//
// Bounds: connecting and every read and write are bounded as the queries'
// are. Thread safety: none (one command thread).
#pragma once

#include <ctime>

#include "api/query/QueryApi.h"

int cvr_remove_energy_tags(cvr_resmgr_handle_t handle, const char* user, const char* etag_name,
                           const char* job_id, time_t deadline, int* count, CvError** err);
