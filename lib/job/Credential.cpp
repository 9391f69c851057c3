/*
 * Loads a job owner's identity from the account databases, moves it through one field table for
 * encoding, insertion and fetching, and switches the calling process to it. The switch rests on
 * verifyGroups, which checks the gid and groups against the account and records the list to apply;
 * setGroups uses that record while the identity is unchanged and verifies again otherwise.
 * setProcessCredentials goes on to the gid and the uid, and undoes the earlier steps when a later
 * one fails.
 */
#include "job/Credential.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <vector>

#include "job/FieldTable.h"
#include "util/UserName.h"

namespace {
using model::Field;
// Encoding, insertion and fetching share this table, so a field takes part in them only through a
// row that ties its id to its member. kCount follows the number of rows.
const Field<Credential> kFields[] = {
    {CV_VarCredUserName, "CV_VarCredUserName", &Credential::_user_name},
    {CV_VarCredUid, "CV_VarCredUid", &Credential::_uid},
    {CV_VarCredGid, "CV_VarCredGid", &Credential::_gid},
    {CV_VarCredGroupName, "CV_VarCredGroupName", &Credential::_group_name},
    {CV_VarCredGroups, "CV_VarCredGroups", &Credential::_groups},
    {CV_VarCredHomeDir, "CV_VarCredHomeDir", &Credential::_home_dir},
    {CV_VarCredShell, "CV_VarCredShell", &Credential::_shell},
    {CV_VarCredFlags, "CV_VarCredFlags", &Credential::_flags},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
struct Names {
  Names() { model::register_field_names(kFields, kCount); }
} g_names;
Context* make() {
  return new Credential;
}
ContextRegistrar g_reg(CV_CredentialType, make);
const char kEncode[] = "virtual int Credential::encode(CvStream&)";

// sysconf answers -1 both for an error and for a limit that is not fixed; either way the size
// falls back to 16384 bytes.
long buffer_size(int name) {
  long n = sysconf(name);
  return n > 0 ? n : 16384;
}

// The user's entry of the password database, its strings in buf; false
// with errno set when there is none.
bool find_account(const char* user, struct passwd& pw, std::vector<char>& buf) {
  buf.assign(static_cast<size_t>(buffer_size(_SC_GETPW_R_SIZE_MAX)), 0);
  struct passwd* found = nullptr;
  // getpwnam_r returns its error number instead of leaving it in errno, and reports an absent user
  // as 0 with found null. That case becomes ENOENT, while an error such as ERANGE, for a buffer
  // too small, is passed on.
  int rc = getpwnam_r(user, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found) {
    errno = rc ? rc : ENOENT;
    return false;
  }
  return true;
}

// Every group the account has: its primary group first, then each group
// whose member list names it. False with errno set when the list cannot be
// had.
bool account_groups(const struct passwd& pw, std::vector<gid_t>& list) {
  int n = 32;
  list.assign(static_cast<size_t>(n), 0);
  // getgrouplist answers -1 when the list is too small and normally leaves the needed count in n.
  // If n did not grow it is doubled, 32 to 64, so the loop never retries at the same size.
  while (getgrouplist(pw.pw_name, pw.pw_gid, list.data(), &n) < 0) {
    if (n <= static_cast<int>(list.size())) n = static_cast<int>(list.size()) * 2;
    if (n > NGROUPS_MAX + 1) {
      errno = EOVERFLOW;
      return false;
    }
    list.resize(static_cast<size_t>(n));
  }
  // On success n is the number of groups found. Three groups in a list of 32 leave 3 entries,
  // without trailing zeros that would read as gid 0.
  list.resize(static_cast<size_t>(n));
  return true;
}

// The name of the group, empty when the group database has none.
string group_name_of(gid_t gid) {
  std::vector<char> buf(static_cast<size_t>(buffer_size(_SC_GETGR_R_SIZE_MAX)));
  struct group gr {};
  struct group* found = nullptr;
  if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return string(found->gr_name);
  return string();
}

// "the group 0 (root) is not a group of user alice"; a group without a name
// goes by its number alone.
string not_a_group_of(int gid, const string& user) {
  string name = group_name_of(static_cast<gid_t>(gid));
  if (name.empty()) return string::format("the group %d is not a group of user %s", gid, user.c_str());
  return string::format("the group %d (%s) is not a group of user %s", gid, name.c_str(), user.c_str());
}

// The identity the process has, so that a failed switch can be undone.
struct Identity {
  std::vector<gid_t> groups;
  // The uids are not kept: the uid is the last thing switched, and a setresuid that fails leaves
  // all three as they were.
  gid_t rgid, egid, sgid;
  int save() {
    int n = getgroups(0, nullptr);
    if (n < 0) return -1;
    groups.resize(static_cast<size_t>(n));
    if (n > 0 && getgroups(n, groups.data()) < 0) return -1;
    return getresgid(&rgid, &egid, &sgid);
  }
  int restore_groups() const { return setgroups(groups.size(), groups.empty() ? nullptr : groups.data()); }
  int restore_gid() const { return setresgid(rgid, egid, sgid); }
};

// A process that cannot be put back after a half-done switch must not go on.
[[noreturn]] void rollback_failed() {
  abort();
}
}  // namespace

int Credential::encode(CvStream& s) {
  return model::put_fields(s, *this, kFields, kCount, kEncode);
}

int Credential::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  return r < 0 ? 1 : r;
}

Element* Credential::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}

int Credential::initFromName(const char* user) {
  if (!user || !*user) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  struct passwd pw {};
  std::vector<char> buf;
  if (!find_account(user, pw, buf)) return CRED_UNKNOWN_USER;
  std::vector<gid_t> list;
  if (!account_groups(pw, list)) return CRED_UNKNOWN_GROUP;
  Vector<int> gids(0, 5);
  for (gid_t g : list) gids.insert(static_cast<int>(g));

  // The lookups that can refuse are done before this first assignment, which keeps the old
  // identity intact on failure. pw points into buf, so buf has to live until here. The flags are
  // left alone.
  _user_name = pw.pw_name;
  _uid = static_cast<int>(pw.pw_uid);
  _gid = static_cast<int>(pw.pw_gid);
  _group_name = group_name_of(pw.pw_gid);
  _groups = gids;
  _home_dir = pw.pw_dir;
  _shell = pw.pw_shell;
  return CRED_OK;
}

int Credential::userName(const string& name) {
  if (name.empty()) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  _user_name = name;
  return CRED_OK;
}

int Credential::uid(uid_t u) {
  // The all-ones uid is refused because setresuid reads it as "leave this id unchanged"; as an int
  // it is also the -1 of an unset _uid.
  if (u == static_cast<uid_t>(-1)) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  _uid = static_cast<int>(u);
  return CRED_OK;
}

int Credential::gid(gid_t g) {
  if (g == static_cast<gid_t>(-1)) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  _gid = static_cast<int>(g);
  return CRED_OK;
}

int Credential::groupName(const string& name) {
  _group_name = name;
  return CRED_OK;
}

int Credential::groups(const Vector<int>& gids) {
  if (gids.size() > NGROUPS_MAX) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  for (int i = 0; i < gids.size(); ++i)
    if (const_cast<Vector<int>&>(gids)[i] < 0) {
      errno = EINVAL;
      return CRED_INVALID_VALUE;
    }
  _groups = gids;
  return CRED_OK;
}

int Credential::homeDir(const string& dir) {
  _home_dir = dir;
  return CRED_OK;
}

int Credential::shell(const string& path) {
  _shell = path;
  return CRED_OK;
}

int Credential::verifyUid() const {
  string name = user_name_of(static_cast<uid_t>(_uid));
  if (name.empty()) return CRED_UNKNOWN_USER;
  if (_user_name != name) return CRED_UID_MISMATCH;
  return CRED_OK;
}

// Checks only that the group exists; whether the user may hold it is for verifyGroups.
int Credential::verifyGid() const {
  std::vector<char> buf(static_cast<size_t>(buffer_size(_SC_GETGR_R_SIZE_MAX)));
  struct group gr {};
  struct group* found = nullptr;
  int rc = getgrgid_r(static_cast<gid_t>(_gid), &gr, buf.data(), buf.size(), &found);
  if (rc != 0 || !found) {
    errno = rc ? rc : ENOENT;
    return CRED_UNKNOWN_GROUP;
  }
  return CRED_OK;
}

int Credential::verifyGroups(string& why) const {
  struct passwd pw {};
  std::vector<char> buf;
  if (_user_name.empty() || !find_account(_user_name.c_str(), pw, buf)) {
    why = string::format("user %s is not known on this machine", _user_name.c_str());
    return CRED_UNKNOWN_USER;
  }
  if (_gid < 0) {
    why = string::format("the identity of user %s names no group", _user_name.c_str());
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  std::vector<gid_t> mine;
  if (!account_groups(pw, mine)) {
    int err = errno;
    why = string::format("the groups of user %s cannot be read", _user_name.c_str());
    errno = err;
    return CRED_UNKNOWN_GROUP;
  }
  // The sign is tested before the cast, since -1 would otherwise become the largest gid_t and be
  // searched for as a group.
  auto is_mine = [&](int g) {
    return g >= 0 && std::find(mine.begin(), mine.end(), static_cast<gid_t>(g)) != mine.end();
  };
  auto& named = const_cast<Vector<int>&>(_groups);
  // Index -1 stands for _gid, so the gid and the named groups pass the same test. With _gid 100
  // and groups 200 and 300 the order is 100, 200, 300, and the first one not in mine ends the
  // check.
  for (int i = -1; i < named.size(); ++i) {
    int g = i < 0 ? _gid : named[i];
    if (is_mine(g)) continue;
    why = not_a_group_of(g, _user_name);
    errno = EPERM;
    return CRED_NOT_MEMBER;
  }
  // The groups a switch applies: those named, or what initgroups would give
  // (the gid and every group whose member list names the user).
  VerifiedGroups v;
  if (named.size() > 0) {
    for (int i = 0; i < named.size(); ++i) v.apply.push_back(static_cast<gid_t>(named[i]));
  } else {
    struct passwd as_job = pw;
    // With its gid replaced, the copy makes getgrouplist start from _gid instead of the account's
    // primary group. For primary group 100, membership of 200 and _gid 200, the list holds 200,
    // and 100 only if that group's member list names the user too.
    as_job.pw_gid = static_cast<gid_t>(_gid);
    if (!account_groups(as_job, v.apply)) {
      int err = errno;
      why = string::format("the groups of user %s cannot be read", _user_name.c_str());
      errno = err;
      return CRED_UNKNOWN_GROUP;
    }
  }
  // The record is built apart and stored only once complete, so a refusal leaves the earlier one
  // in place.
  v.valid = true;
  v.user = _user_name.c_str();
  v.gid = _gid;
  for (int i = 0; i < named.size(); ++i) v.named.push_back(named[i]);
  _verified = std::move(v);
  return CRED_OK;
}

// The identity members are public and can change without a setter, so the values themselves are
// compared. Order counts: groups 200, 300 do not match a record of 300, 200, and setGroups then
// verifies again.
bool Credential::stillVerified() const {
  // Compares in place: it runs in forked children, which may not allocate.
  if (!_verified.valid || _verified.gid != _gid || strcmp(_verified.user.c_str(), _user_name.c_str()) != 0)
    return false;
  auto& named = const_cast<Vector<int>&>(_groups);
  if (static_cast<size_t>(named.size()) != _verified.named.size()) return false;
  for (int i = 0; i < named.size(); ++i)
    if (named[i] != _verified.named[static_cast<size_t>(i)]) return false;
  return true;
}

int Credential::setGroups() {
  // The groups come from the job, which crossed the network: a process
  // takes only those the account database gives the user (initgroups would
  // add the gid, too).
  if (!stillVerified()) {
    string why;
    if (int refused = verifyGroups(why)) return refused;
  }
  // The list comes from the record, so what is applied is what was verified.
  const std::vector<gid_t>& list = _verified.apply;
  int rc = setgroups(list.size(), list.empty() ? nullptr : list.data());
  return rc == 0 ? CRED_OK : CRED_SETGROUPS_FAILED;
}

// Privilege fixes the order: once the uid is no longer root, the kernel refuses to change the
// groups and gid, so the uid goes last.
int Credential::setProcessCredentials(int) {
  if (_uid < 0 || _gid < 0) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  Identity before;
  if (before.save() != 0) return CRED_SETGROUPS_FAILED;
  int rc = setGroups();
  if (rc != CRED_OK) return rc;
  gid_t g = static_cast<gid_t>(_gid);
  if (setresgid(g, g, g) != 0) {
    int err = errno;
    if (before.restore_groups() != 0) rollback_failed();
    errno = err;
    return CRED_SETGID_FAILED;
  }
  uid_t u = static_cast<uid_t>(_uid);
  if (setresuid(u, u, u) != 0) {
    int err = errno;
    // The failed setresuid left the uid alone, so the process still has the rights to undo the gid
    // and groups. These calls may overwrite errno, hence the copy in err.
    if (before.restore_gid() != 0 || before.restore_groups() != 0) rollback_failed();
    errno = err;
    return CRED_SETUID_FAILED;
  }
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  // All six ids are read back, because a saved uid left at 0 would let the process become root
  // again. The uid has been given up by now and a rollback can no longer be counted on, so a
  // mismatch ends the process.
  if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0 || ru != u || eu != u || su != u ||
      rg != g || eg != g || sg != g)
    rollback_failed();  // the kernel said yes but the ids disagree
  return CRED_OK;
}

int Credential::setUserEuid() {
  if (_uid < 0) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  uid_t u = static_cast<uid_t>(_uid);
  // Spares a process that already runs as the user a trip through root that it may not be allowed
  // to make.
  if (geteuid() == u) return CRED_OK;
  // Another unprivileged identity is reached only through root (the real
  // or saved uid of a daemon that dropped its effective uid).
  if (geteuid() != 0 && seteuid(0) != 0) return CRED_SETEUID_FAILED;
  return seteuid(u) == 0 ? CRED_OK : CRED_SETEUID_FAILED;
}

int Credential::setUserRgidEgid() {
  if (_gid < 0) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  // Supplementary groups are not touched. A process that also calls setUserRuidEuid does this
  // first, while it may still change its gid.
  gid_t g = static_cast<gid_t>(_gid);
  return setregid(g, g) == 0 ? CRED_OK : CRED_SETGID_FAILED;
}

int Credential::setUserRuidEuid() {
  if (_uid < 0) {
    errno = EINVAL;
    return CRED_INVALID_VALUE;
  }
  uid_t u = static_cast<uid_t>(_uid);
  return setreuid(u, u) == 0 ? CRED_OK : CRED_SETUID_FAILED;
}

int Credential::authorized(string& detail) {
  // Clears whatever the caller's string held, so no old reason is taken for this answer's.
  detail = string();
  return CRED_OK;
}

int Credential::setCredentials() { return CRED_OK; }

int Credential::setLimitCredentials() { return CRED_OK; }

string& Credential::mailMsg(const char*, string& text) {
  text = string();
  return text;
}

string& Credential::getSupplimentalMsg(const char*, string& text) {
  text = string();
  return text;
}

string& Credential::errorMsg(int code, const char* program, string& text) {
  const char* reason;
  switch (code) {
    case CRED_OK:
      reason = "no error";
      break;
    case CRED_UNKNOWN_USER:
      reason = "the user is not known on this machine";
      break;
    case CRED_UNKNOWN_GROUP:
      reason = "the group is not known on this machine";
      break;
    case CRED_UID_MISMATCH:
      reason = "the uid belongs to another user on this machine";
      break;
    case CRED_SETGROUPS_FAILED:
      reason = "the supplementary groups could not be set";
      break;
    case CRED_SETGID_FAILED:
      reason = "the group id could not be set";
      break;
    case CRED_SETUID_FAILED:
      reason = "the user id could not be set";
      break;
    case CRED_SETEUID_FAILED:
      reason = "the effective user id could not be set";
      break;
    case CRED_INVALID_VALUE:
      reason = "the credential holds an invalid value";
      break;
    case CRED_NOT_MEMBER:
      reason = "the credential names a group that is not the user's";
      break;
    case SET_DCECREDS_FAILED:
      reason = "the DCE credentials could not be set";
      break;
    case PAM_SESSION_OPEN_FAILED:
      reason = "the PAM session could not be opened";
      break;
    case PAM_OPEN_FAILED:
      reason = "PAM could not be opened";
      break;
    case DLOPEN_PAM_FAILED:
      reason = "the PAM library could not be loaded";
      break;
    default:
      reason = "unknown credential error";
      break;
  }
  // A null program becomes an empty prefix. Code 9 with program "starter" gives "starter: the
  // credential names a group that is not the user's (9)." and a newline.
  text = string::format("%s: %s (%d).\n", program ? program : "", reason, code);
  return text;
}
