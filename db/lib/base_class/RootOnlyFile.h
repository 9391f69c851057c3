// RootOnlyFile judges whether a file that a process takes its database login
// or its ODBC set-up from can be changed by nobody but root: a root daemon
// that reads such a file trusts its content (a data source, a login, the
// driver library it loads), so anyone able to write the file, or to replace
// it, could steer that daemon.
//
// A file is fit when it is a regular file owned by root or by the process's
// effective user (a user's own file is no risk to that user), neither its
// group nor others may write it, and the directory that holds it is owned by
// one of those users and not writable by its group or others unless it has
// the sticky bit (then only the file's owner may replace the file). A file
// with a secret (a password) must in addition be unreadable by its group and
// others. Symbolic links are followed: the file and directory judged are the
// ones actually opened.
//
// fit(fd, path, secret, why) judges the descriptor fd that was opened from
// path (fstat on the descriptor, so what is judged is what is read; path only
// finds the directory, and a path that no longer leads to the descriptor's
// file is refused). fitOrAbsent(path, why) opens path itself and judges it
// the same way without a secret; a file that does not exist is fit when the
// directory that would hold it exists and is not writable by its group or
// others at all (nobody else can create it there), or does not exist.
// Both answer true when fit, else false with *why set to a short reason
// without the file's content ("is owned by uid 65534", "can be written by
// its group or others", ...). They never log.
//
// Thread-safe: no state.
#pragma once

#include <string>

class RootOnlyFile {
 public:
  static bool fit(int fd, const char* path, bool secret, std::string* why);
  static bool fitOrAbsent(const char* path, std::string* why);

 private:
  static bool trustedOwner(unsigned uid);
  // Judges the directory dir that holds a file; file_exists: the file is
  // there (a sticky directory then protects it).
  static bool directoryFit(const std::string& dir, bool file_exists, std::string* why);
};
