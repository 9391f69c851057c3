// ManagerRecord: the role records a master keeps in its log directory: the
// name of the last manager of each role it switched to (the central
// manager in ".cm_rec", the resource manager in ".resd_rec", the region
// manager in ".regmgr_rec"), one line holding the host name.
//
// write_* replaces the record: the line goes to a temporary file of the
// same directory, which is then renamed over the record, so a reader (or
// a crash) never meets half a name; mode 0644. remove_* unlinks it; a
// record that is not there is no failure. The directory comes from the
// configuration; an empty one, or a name with a line break, is refused.
// Each answers 0, or -1 after logging the failure: a role record is never
// worth stopping for. Thread-safe (nothing shared but the file system:
// concurrent writers of one record leave one whole name).
#pragma once

#include "util/String.h"

int write_cm_rec(const string& dir, const string& name);
int remove_cm_rec(const string& dir);
int write_resd_rec(const string& dir, const string& name);
int remove_resd_rec(const string& dir);
int write_regmgr_rec(const string& dir, const string& name);
int remove_regmgr_rec(const string& dir);

// The record's path in dir for a file name (".cm_rec" ...).
string manager_record_path(const string& dir, const char* file);
