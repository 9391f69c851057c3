// MachineFile writes and removes the host file of a parallel step
// ("<execute directory>/<step id>.machinefile", one host name per line),
// which the step's launcher reads through CORVA_HOSTFILE.
//
// The execute directory is shared by every step of the node and the step
// id comes from the network, so the file is only ever touched with the
// effective identity given (the product account, the directory's owner;
// never root), never through a symbolic link at the path, never into
// anything but a plain file of that identity with one name (a FIFO, another
// user's file or a hard link left at the path is refused, untouched), and
// never for a step id that would leave the directory (step_id_is_safe).
//
// No state; the identity switch is process-wide, so the caller holds the
// starter's lock (the starter's one thread of control).
// Failures: 0 on success, else an errno value (EINVAL for a step id that
// may not name a file, ELOOP for a symbolic link, ENXIO or EPERM for a
// FIFO, EPERM for any other file that is refused); the effective ids are
// always given back (a failure to is logged).
#pragma once

#include <sys/types.h>

#include "util/SimpleVector.h"
#include "util/String.h"

namespace machine_file {

// The host file's path for step_id under execute_dir, or empty when the
// step id may not name a file.
string path(const string& execute_dir, const string& step_id);

// Creates (or empties) the file at path with mode 0644 as uid/gid and
// writes each host followed by a newline.
int write(const string& path, Vector<string>& hosts, uid_t uid, gid_t gid);

// Removes the file at path (a link is removed, not what it names) as
// uid/gid; a missing file counts as removed.
int remove(const string& path, uid_t uid, gid_t gid);

}  // namespace machine_file
