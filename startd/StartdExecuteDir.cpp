// Execute directory recovery: the pass at start-up, the pass over the
// terminated directory, and the removal of stray files and trees under
// their owners' identity.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "Startd.h"
#include "thread/ThreadFsIdentity.h"
#include "util/Debug.h"

namespace {
bool begins(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// The step id of "job_usage.<id>" (the separator is any one character).
string usage_step_id(const char* name) {
  size_t n = strlen("job_usage");
  return strlen(name) > n ? string(name + n + 1) : string();
}

bool exists(const string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The account that moves step files into the terminated directory: the
// configured product account when it exists here, else root.
void owner_account(const string& account, uid_t& uid, gid_t& gid) {
  uid = 0;
  gid = 0;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (!account.empty() && getpwnam_r(account.c_str(), &pw, buf, sizeof buf, &found) == 0 && found) {
    uid = found->pw_uid;
    gid = found->pw_gid;
  }
}

int remove_dir(const char* name);

int remove_tree_entries(const char* name, DIR* d) {
  int failed = 0;
  while (struct dirent* de = readdir(d)) {
    if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
    string path = string::format("%s/%s", name, de->d_name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      dprintfx(D_ALWAYS, "Unable to fetch status on %s, errno(%d)\n", path.c_str(), errno);
      return -1;
    }
    int rc = S_ISDIR(st.st_mode) ? remove_dir(path.c_str()) : unlink(path.c_str());
    if (rc != 0) {
      dprintfx(D_ALWAYS, "Failed to remove %s inode(%d), errno(%d)\n", path.c_str(), static_cast<int>(st.st_ino),
               errno);
      failed = 1;
    }
  }
  return failed ? -1 : 0;
}

int remove_dir(const char* name) {
  dprintfx(D_FULLDEBUG, "ruid(%d) euid(%d)\n", static_cast<int>(getuid()), static_cast<int>(geteuid()));
  DIR* d = opendir(name);
  if (!d) {
    dprintfx(D_ALWAYS, "Unable to open %s, errno(%d)\n", name, errno);
    return -1;
  }
  int rc = remove_tree_entries(name, d);
  closedir(d);
  if (rc != 0) return -1;
  if (rmdir(name) != 0) {
    dprintfx(D_ALWAYS, "Failed to remove %s, errno(%d)\n", name, errno);
    return -1;
  }
  return 0;
}
}  // namespace

int removeDir(char* name) { return remove_dir(name); }

// The primary group of uid, or -1 when the account is unknown here.
static gid_t primary_group(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_gid;
  return static_cast<gid_t>(-1);
}

void Startd::cleanup_file(const char* name, unsigned uid) {
  const char* last = strrchr(name, '/');
  if (!strcmp(last ? last + 1 : name, "core")) return;
  dprintfx(D_ALWAYS, "Cleanup: erasing %s\n", name);
  bool as_owner = uid != static_cast<unsigned>(-1);
  ThreadFsIdentity as(as_owner ? uid : static_cast<uid_t>(-1), as_owner ? primary_group(uid) : static_cast<gid_t>(-1));
  if (!as.ok()) {
    dprintfx(D_ALWAYS, "Cleanup: cannot take the identity of uid %u to erase %s\n", uid, name);
    return;
  }
  if (remove(name) != 0) dprintfx(D_ALWAYS, "Cleanup: cannot erase %s, errno = %d\n", name, errno);
}

void Startd::cleanup_dir(const char* name, unsigned uid) {
  dprintfx(D_ALWAYS, "Cleanup_dir: Job %s Removing directory.\n", name);
  gid_t gid = static_cast<gid_t>(-1);
  if (uid == static_cast<unsigned>(-1)) {
    struct stat st;
    if (lstat(name, &st) != 0) {
      dprintfx(D_ALWAYS, "CLEANUP_DIR: Cannot stat %s. errno = %d.  Directory may not be removable\n", name, errno);
      return;
    }
    uid = st.st_uid;
    gid = st.st_gid;
  } else {
    gid = primary_group(uid);
  }
  // The tree is removed as its owner, on this thread only: whatever the
  // owner planted in it cannot make the daemon remove anything else.
  ThreadFsIdentity as(uid, gid);
  if (!as.ok()) {
    dprintfx(D_ALWAYS, "Job %s Cannot remove directory (cannot take the identity of uid %u)\n", name, uid);
    return;
  }
  if (remove_dir(name) < 0) dprintfx(D_ALWAYS, "Job %s Cannot remove directory\n", name);
}

int Startd::rename_as_product_account(const string& from, const string& to) {
  // The identity the terminated directory was given at start-up: an account
  // made or removed since then must not change who moves the files.
  ThreadFsIdentity as(terminated_uid, terminated_gid);
  if (!as.ok()) {
    dprintfx(D_ALWAYS, "Cannot take the product account's identity to rename %s\n", from.c_str());
    return EPERM;
  }
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void Startd::delete_status_files(const string& step_id) {
  if (terminated_dir.empty() || !startd_step_id_is_safe(step_id)) return;
  string st = terminated_dir + "/job_status." + step_id;
  string us = terminated_dir + "/job_usage." + step_id;
  dprintfx(D_FULLDEBUG, "Removing status files:\n%s\n%s\n", st.c_str(), us.c_str());
  if (unlink(st.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    dprintfx(D_ALWAYS | D_CATALOG, 33, 21, "%1$s: 2539-605 Cannot remove status file, %2$s, errno = %3$d [%4$s].\n",
             myName(), st.c_str(), err, strerror(err));
  }
  if (unlink(us.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    dprintfx(D_ALWAYS | D_CATALOG, 33, 24, "%1$s: 2539-608 Cannot remove usage file, %2$s, errno = %3$d [%4$s].\n",
             myName(), us.c_str(), err, strerror(err));
  }
}

void Startd::cleanup_execute_dir() {
  const string e = executeDirectory();
  DIR* d = e.empty() ? nullptr : opendir(e.c_str());
  if (!d) {
    dprintfx(D_ALWAYS, "Cannot open execute dir, %s, errno = %d. Exiting.\n", e.c_str(), e.empty() ? ENOENT : errno);
    die(1);
  }
  terminated_dir = e + "/terminated";
  // Only the daemon and the account that moves files in may write here.
  if (mkdir(terminated_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    dprintfx(D_ALWAYS, "Cannot create terminated dir, %s, errno = %d. Exiting.\n", terminated_dir.c_str(), errno);
    closedir(d);
    die(1);
  }
  uid_t uid;
  gid_t gid;
  owner_account(masterConfig().userid(), uid, gid);
  terminated_uid = uid;
  terminated_gid = gid;
  struct stat tst;
  if (lstat(terminated_dir.c_str(), &tst) != 0 || !S_ISDIR(tst.st_mode)) {
    dprintfx(D_ALWAYS, "Cannot create terminated dir, %s, errno = %d. Exiting.\n", terminated_dir.c_str(), ENOTDIR);
    closedir(d);
    die(1);
  }
  if ((tst.st_uid != uid || tst.st_gid != gid) && chown(terminated_dir.c_str(), uid, gid) != 0)
    dprintfx(D_ALWAYS, "Cannot give %s to uid %d, errno = %d\n", terminated_dir.c_str(), static_cast<int>(uid), errno);
  if ((tst.st_mode & 07777) != 0755) chmod(terminated_dir.c_str(), 0755);

  // Steps are rebuilt once the directory has been read: a rebuild may move
  // its files away.
  std::vector<string> status_files;
  while (struct dirent* de = readdir(d)) {
    const char* name = de->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    string path = e + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      dprintfx(D_ALWAYS, "Could not stat file %s errno = %d\n", path.c_str(), errno);
      continue;
    }
    if (begins(name, "job_status")) {
      if (S_ISREG(st.st_mode)) status_files.push_back(path);
    } else if (S_ISDIR(st.st_mode)) {
      if (!strcmp(name, "terminated")) continue;
      string status = string::format("%s/%s.%s", e.c_str(), "job_status", name);
      if (!exists(status)) cleanup_dir(path.c_str(), st.st_uid);
    } else if (begins(name, "job_usage") && exists(e + "/job_status." + usage_step_id(name))) {
      continue;
    } else {
      cleanup_file(path.c_str(), st.st_uid);
    }
  }
  closedir(d);
  for (const string& path : status_files) Starters.reconstruct_step(path.c_str());
  check_terminated_dir(0);
}

void Startd::check_terminated_dir(int file_age) {
  DIR* d = opendir(terminated_dir.c_str());
  if (!d) {
    dprintfx(D_ALWAYS, "Cannot open terminated dir, %s, errno = %d. Exiting.\n", terminated_dir.c_str(), errno);
    die(1);
  }
  time_t now = time(nullptr);
  while (struct dirent* de = readdir(d)) {
    const char* name = de->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    string path = terminated_dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      dprintfx(D_ALWAYS, "Could not stat file %s errno = %d\n", path.c_str(), errno);
      continue;
    }
    if (begins(name, "job_status")) {
      // An ended step whose end was not yet accepted: its rebuild and the
      // report again belong to the node-side step; the file is kept.
      if (now - st.st_mtime >= static_cast<time_t>(file_age) * 60)
        dprintfx(D_FULLDEBUG, "Terminated status file %s is kept for its step.\n", path.c_str());
    } else if (begins(name, "job_usage") && exists(terminated_dir + "/job_status." + usage_step_id(name))) {
      continue;
    } else {
      cleanup_file(path.c_str(), st.st_uid);
    }
  }
  closedir(d);
}
