// The energy tag removal command cvrrmetag: it reads "?Hv" first, opens the
// query interface, reads "-u user", "-j job", "-t MM/DD/[YY]YY" and
// "-e [user.]tag" (the first word of each) and asks the resource manager to
// remove the tags of one user that those narrow (cvr_remove_energy_tags).
//
// Whether the caller may remove the user's tags is checked here only to
// answer early with the command's message (an administrator or the user);
// the resource manager decides from the identity it authenticated.
// The second pass and the user it settles on are apart from the main flow
// so that they can be exercised without a daemon.
// Thread safety: none; cvrrmetag is single-threaded.
// Failure results: the functions that answer an exit status answer -1 to go
// on, else the status after their message (1 for every refusal).
#pragma once

#include <ctime>

#include "util/String.h"

struct RmETagOptions {
  bool u_option = false;
  string user;          // -u
  string job_id;        // -j, as written ("" without -j)
  time_t deadline = 0;  // -t, 0 without it
  bool e_option = false;
  string etag_word;  // -e as given
  string etag_user;  // its user part ("" when none)
  string etag_name;  // its tag name
};

// The second pass over "u^j^t^e^" for the caller.
int RmETagSecondPass(int argc, char** argv, const string& caller, bool caller_is_administrator,
                     RmETagOptions& o);

// The user whose tags go: -u, else the -e user part, else the caller; the
// -u user must match the -e user part; root is refused.
int RmETagUser(const RmETagOptions& o, const string& caller, string& user);

int cvrrmetag_main(int argc, char** argv);
