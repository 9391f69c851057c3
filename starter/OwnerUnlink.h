// OwnerUnlink removes files whose names a job's owner chose, with the
// owner's whole identity: supplementary groups, gid and uid, so that the
// kernel allows exactly the removals the owner could make (a directory that
// only the starter's groups may write keeps its files). The work runs in a
// short child of its own, which goes through root to the owner's identity
// (Credential::setProcessCredentials, as the owner's other children do),
// unlinks each path in order and exits; the caller waits for that child
// alone (the framework's process manager reaps only the children it
// started itself). The starter's own ids do not change.
//
// The groups are checked against the account database in the caller before
// the fork, so the child asks it nothing.
// Thread safety: any thread; the child has one thread, so no id change of
// another thread can interleave with its switch.
// Failures: run answers false (logged by the caller) when the child could
// not be started, could not take the identity or did not end normally;
// nothing was removed then. Otherwise each path's outcome is in results.
#pragma once

#include <string>
#include <vector>

class Credential;

class OwnerUnlink {
 public:
  enum Outcome { REMOVED = 0, ABSENT = 1, FAILED = 2 };
  // At most this many paths per run (their outcomes are the exit code).
  static constexpr size_t kMaxPaths = 3;

  // Removes paths (at most kMaxPaths) as cred's owner; results gets one
  // Outcome per path.
  static bool run(Credential& cred, const std::vector<std::string>& paths, std::vector<Outcome>& results);
};
