// Small file helpers of the node's spool files.
#pragma once

#include "util/String.h"

// Makes a new or renamed directory entry in dir durable; a file system that
// cannot sync directories (EINVAL) is no failure. 0, or -1 with errno set.
int sync_directory(const string& dir);
// dir and name joined by one '/'.
string join_path(const string& dir, const string& name);
