// The energy tag query command cvrqetag: it reads "?Hv" first, opens the
// query interface, reads "-u user ...", "-j job ...", "-e [user.]tag ..."
// and asks the resource manager for the tags those name, printing each tag
// as ETagListing.h does.
//
// The second pass and the filters it becomes are here apart from the main
// flow so that they can be exercised without a daemon.
// Ownership: QETagOptions owns its lists (QETagFreeOptions frees them);
// QETagFilters owns the filter texts it built.
// Thread safety: none; cvrqetag is single-threaded.
// Failure results: the functions that answer an exit status answer -1 to go
// on, else the status after their message (1 for every refusal).
#pragma once

#include <vector>

#include "api/query/QueryApi.h"
#include "util/String.h"

struct QETagOptions {
  char** users = nullptr;  // -u, NULL-ended
  int user_count = 0;
  char** ids = nullptr;  // -j: the step ids when there are any, else the job ids
  int id_count = 0;
  char** etags = nullptr;  // -e, NULL-ended; the first word as given
  int etag_count = 0;
  string etag_user;  // the user part of the first -e word ("" when none)
  string etag_name;  // its tag name
};

void QETagFreeOptions(QETagOptions& o);

// The second pass over "u^j^e^" for the caller.
int QETagSecondPass(int argc, char** argv, const string& caller, QETagOptions& o);

// The query's filters, in order: the users (unless the first is root: every
// user's tags), the ids, the tag names (the first reduced to its tag name).
struct QETagFilters {
  std::vector<cvr_query_filter_t> filters;
  std::vector<std::vector<char*>> lists;  // the filters' texts, malloc'd
  QETagFilters() = default;
  QETagFilters(const QETagFilters&) = delete;
  QETagFilters& operator=(const QETagFilters&) = delete;
  ~QETagFilters();
};

// The user list (the -u list; without -u the -e user part, else the
// caller), its check against the -e user part, and the filters.
int QETagBuildFilters(const QETagOptions& o, const string& caller, QETagFilters& f);

int cvrqetag_main(int argc, char** argv);
