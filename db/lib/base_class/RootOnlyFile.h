// RootOnlyFile judges whether a file that a process takes its database login
// or its ODBC set-up from can be changed by nobody but root: a root daemon
// that reads such a file trusts its content (a data source, a login, the
// driver library it loads), so anyone able to write the file, or to replace
// it or any directory or link on its way, could steer that daemon.
//
// Trusted owners: root, and the process's effective user when the process
// holds no root rights at all (none of its real, effective and saved user
// ids is 0: a user's own file is no risk to that user; a process that can
// become root again trusts root alone).
//
// A file is fit when it is a regular file owned by a trusted owner and
// neither its group nor others may write it, and every directory on its path
// (links resolved one by one, from "/" or the working directory) is owned by
// a trusted owner and not writable by its group or others, unless that
// directory has the sticky bit and the entry met in it (a directory, a link
// or the file) has a trusted owner (then only that owner may replace the
// entry). A file with a secret (a password) must in addition be unreadable
// by its group and others.
//
// fit(fd, path, secret, why) judges the descriptor fd that was opened from
// path (fstat on the descriptor, so what is judged is what is read; path
// gives the directories, and a path that no longer leads to the
// descriptor's file is refused). fitOrAbsent(path, why) opens path itself
// and judges it the same way without a secret; a file that does not exist
// is fit when the directories down to the last one of its path that exists
// are fit and that last one is not writable by its group or others at all,
// sticky or not (nobody else can create the rest there); a link that leads
// nowhere is refused.
// Both answer true when fit, else false with *why set to a short reason
// without the file's content ("is owned by uid 65534, ...", "can be written
// by its group or others", ...). They never log.
//
// Thread-safe: no state.
#pragma once

#include <sys/stat.h>

#include <string>

class RootOnlyFile {
 public:
  static bool fit(int fd, const char* path, bool secret, std::string* why);
  static bool fitOrAbsent(const char* path, std::string* why);

 private:
  static bool trustedOwner(unsigned uid);
  // Walks path component by component. True when every directory met is
  // fit; then *exists tells whether the path leads to something, whose
  // lstat is *found (never a link).
  static bool pathFit(const std::string& path, bool* exists, struct stat* found, std::string* why);
};
