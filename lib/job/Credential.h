// Credential is the identity of a job's owner as it travels with the job:
// user name, uid, gid, primary group name, supplementary groups, home
// directory, login shell and the framework's flag word. It carries no
// secret (no password, key or token), so it may be logged and routed.
//
// It can switch the calling process to that identity (setProcessCredentials):
// supplementary groups first, then the gid, then the uid, each result
// checked; a gid or a group that the account database does not give the
// user is refused before anything changes. A switch that fails part-way is rolled back to the identity the
// process had, and a rollback that fails ends the process: the caller never
// runs on with a half-switched identity. Operations answer 0 on success and
// a nonzero return_code on failure, with errno left as the failing call set
// it. Setters answer nonzero for a value they refuse.
//
// Reference counted (a job holds one reference per credential it keeps).
// Not thread-safe; the identity switch acts on the whole process and is
// meant for a single-threaded child or starter.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sdo/Context.h"
#include "util/SimpleVector.h"

class CvStream;

constexpr CV_Specification CV_VarCredUserName = 23001;
constexpr CV_Specification CV_VarCredUid = 23002;
constexpr CV_Specification CV_VarCredGid = 23003;
constexpr CV_Specification CV_VarCredGroupName = 23004;
constexpr CV_Specification CV_VarCredGroups = 23005;
constexpr CV_Specification CV_VarCredHomeDir = 23006;
constexpr CV_Specification CV_VarCredShell = 23007;
constexpr CV_Specification CV_VarCredFlags = 23008;

class Credential : public Context {
 public:
  enum return_code {
    CRED_OK = 0,
    CRED_UNKNOWN_USER = 1,
    CRED_UNKNOWN_GROUP = 2,
    CRED_UID_MISMATCH = 3,
    CRED_SETGROUPS_FAILED = 4,
    CRED_SETGID_FAILED = 5,
    CRED_SETUID_FAILED = 6,
    CRED_SETEUID_FAILED = 7,
    CRED_INVALID_VALUE = 8,
    CRED_NOT_MEMBER = 9,
    SET_DCECREDS_FAILED = 14,
    PAM_SESSION_OPEN_FAILED = 25,
    PAM_OPEN_FAILED = 26,
    DLOPEN_PAM_FAILED = 27
  };

  Credential() = default;
  CV_Type sub_type() const override { return CV_CredentialType; }
  const char* type_name() const override { return "Credential"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  // Fills the identity of the named user from the password and group
  // databases. Nothing changes on failure.
  int initFromName(const char* user);

  // Setters.
  int userName(const string& name);
  int uid(uid_t u);
  int gid(gid_t g);
  int groupName(const string& name);
  // At most NGROUPS_MAX groups, none negative.
  int groups(const Vector<int>& gids);
  int homeDir(const string& dir);
  int shell(const string& path);
  void flags(int f) { _flags = f; }

  const string& userName() const { return _user_name; }
  uid_t uid() const { return static_cast<uid_t>(_uid); }
  gid_t gid() const { return static_cast<gid_t>(_gid); }
  const string& groupName() const { return _group_name; }
  const Vector<int>& groups() const { return _groups; }
  const string& homeDir() const { return _home_dir; }
  const string& shell() const { return _shell; }
  int flags() const { return _flags; }

  // A root identity.
  int isPrivileged() const { return _uid == 0; }
  // 0 when the password database knows the uid under the user name.
  int verifyUid() const;
  // 0 when the group database knows the gid.
  int verifyGid() const;
  // 0 when the account database lets the user hold the credential's groups:
  // the gid is the account's primary group or one the user is a member of,
  // and so is every supplementary group named. Otherwise CRED_UNKNOWN_USER
  // (no account of that name, or a lookup that failed) or CRED_NOT_MEMBER,
  // with why naming the user or the first group at fault ("the group 0
  // (root) is not a group of user alice"); why is left alone on success.
  // Reentrant lookups only: any thread may call it.
  int verifyGroups(string& why) const;

  // Sets the process's supplementary groups: the credential's list, or the
  // user's groups from the group database when the list is empty. Refuses
  // (with verifyGroups' code, before anything changes) a gid or a group the
  // account database does not give the user. When verifyGroups passed for
  // the identity the credential still holds, it asks the account database
  // nothing (a child forked from a threaded program must not): verify in
  // the parent, switch in the child.
  int setGroups();
  // Switches the whole process (real, effective and saved ids) to the
  // identity: groups, then gid, then uid. The flags belong to callers that
  // ask for more than the identity; they do not change the switch.
  int setProcessCredentials(int flags);
  // The effective uid alone becomes the user's.
  int setUserEuid();
  // The real and effective gid become the user's.
  int setUserRgidEgid();

  // The real and effective uid become the user's (the saved uid stays, so
  // a root process can still come back).
  int setUserRuidEuid();
  // Whether the credential may run work here: CRED_OK (no site rules for
  // credentials exist on this platform); detail stays empty.
  int authorized(string& detail);
  // Puts the credential's security tokens in place for the user: CRED_OK
  // (this platform carries none).
  int setCredentials();
  // Sets the session limits that the site applies at login: CRED_OK (none
  // on this platform, the step's own limits apply).
  int setLimitCredentials();
  // Removes what setCredentials put in place (nothing here).
  void removeCredentials() {}
  // The lines the credential adds to a user's mail, and the supplementary
  // text of a failure report: both empty on this platform.
  string& mailMsg(const char* program, string& text);
  string& getSupplimentalMsg(const char* program, string& text);

  // The credential exchange that ends a submission (JobArrivedCmd): after
  // the daemon's last answer the submitting side sends one record holding
  // one int, the number of delegated credentials it hands over, negative
  // when it could not obtain them. This framework delegates none (the
  // daemons learn each peer's identity from the connection), so the only
  // good record says 0.
  // receiveExportedCreds answers 0 for that record and -1 for any other
  // (unreadable, negative, or credentials this daemon cannot take): the
  // job then runs without its delegated credentials, which the caller
  // decides about. It never answers positive, which would mean new
  // credentials were taken in. The stream stands at a record's start; the
  // record is read to its end either way.
  int receiveExportedCreds(CvStream& s);
  // Sends the record: count 0 for a submitter that has nothing to hand
  // over, negative for one that failed to obtain its credentials. True
  // when it was written.
  static bool sendExportedCreds(CvStream& s, int count);

  // The text of a return code, prefixed with the program name; stored in
  // text and answered.
  static string& errorMsg(int code, const char* program, string& text);

  string _user_name;
  int _uid = -1;
  int _gid = -1;
  string _group_name;
  Vector<int> _groups{0, 5};
  string _home_dir;
  string _shell;
  int _flags = 0;

 private:
  // The identity the last successful verifyGroups saw and the groups that
  // setGroups then applies.
  struct VerifiedGroups {
    bool valid = false;
    std::string user;
    int gid = -1;
    std::vector<int> named;
    std::vector<gid_t> apply;
  };
  bool stillVerified() const;
  mutable VerifiedGroups _verified;
};
