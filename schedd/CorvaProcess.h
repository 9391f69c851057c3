// CorvaProcess is a program the scheduling daemon runs under the product's
// own account (the checkpoint file clean-up program, the remote job query
// program): the framework's Process whose child takes that account's
// identity before the program starts.
//
// The identity is looked up in the parent when the object is made (uid and
// gid -1 when the account database does not know the account), with the
// account's supplementary groups; the child sets the groups, then the gid,
// then the uid (Credential::setProcessCredentials) and checks every step,
// so root's own groups never reach the program. A child whose identity
// cannot be set aborts before the program runs; with debug category
// kSetpcredFailureCategory on it first appends one line to
// kSetpcredFailureFile (never through a symbolic link).
//
// Ownership and threads: as Process; initialize() runs only in the forked
// child and touches no state of the daemon.
#pragma once

#include "job/Credential.h"
#include "thread/Process.h"
#include "util/String.h"

class CorvaProcess : public Process {
 public:
  static constexpr unsigned long long kSetpcredFailureCategory = 0x1000000000ULL;
  static constexpr const char* kSetpcredFailureFile = "/tmp/setpcred_failure";

  // The product account (PeerIdentity::productAccount()).
  CorvaProcess();
  // The named account.
  explicit CorvaProcess(const string& account);
  ~CorvaProcess() override;

  // In the child: becomes root again if it is not, then takes the identity.
  void initialize() override;

  const string& account() const { return account_; }
  int uid = -1;
  int gid = -1;

 protected:
  // In the child: gains root when the effective uid is not 0; on failure
  // writes "Error: cannot set uid to 0. errno = N" to standard error and
  // ends the child with status 255.
  static void gainRoot();
  // In the child: 0 when the identity is set, else the error number.
  int takeIdentity();
  // In the child: one formatted line written straight to fd (no stdio).
  static void childReport(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  string account_;
  Credential identity_;
};
