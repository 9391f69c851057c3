// Small file helpers of the node's spool files.
//
// Thread safety: the helpers touch no shared state. The disk flushes wait
// for the device, so a thread that holds the process-wide thread control
// gives it up while it waits (Thread::BlockingSection) and takes it again
// before it returns, as for any other blocking call.
//
// Test hook: while the environment variable CORVA_TEST_SYNC_FAIL names a
// file that exists, every flush fails with EIO, so that the handling of a
// disk that cannot keep what was written can be shown without one. Unset,
// the hook does nothing.
#pragma once

#include "util/String.h"

// Makes a new or renamed directory entry in dir durable; a file system that
// cannot sync directories (EINVAL) is no failure. 0, or -1 with errno set.
int sync_directory(const string& dir);
// Brings fd's data to disk: fdatasync, or fsync when metadata is wanted
// too (metadata true). 0, or -1 with errno set.
int sync_file(int fd, bool metadata);
// dir and name joined by one '/'.
string join_path(const string& dir, const string& name);
