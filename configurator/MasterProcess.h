// Finds the running master of this machine without a shell and without
// matching process names: the first process, in ascending pid order, under
// proc_root (normally "/proc") whose executable (the link <pid>/exe) is
// master_exe (compared after resolving links; one whose executable was
// replaced while it runs still counts) and whose real user id is one
// of uids (root and the product's account). A process of any other user,
// or another program that merely has the master's name, is never chosen.
// Answers the pid, or 0 when no such process runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

pid_t find_master_process(const std::string& master_exe, const std::vector<uid_t>& uids,
                          const std::string& proc_root = "/proc");
