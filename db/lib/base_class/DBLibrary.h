// DBLibrary loads the ODBC driver manager into the process by name and keeps
// the one ODBC environment every connection is made in.
//
// init(name) answers true when the driver manager is loaded (or already was):
// it tries the name as given and, when a name ending in ".so" cannot be
// opened (the unversioned development link is often not installed), the
// versioned name "<name>.2". A library without one of the entry points the
// database library uses is refused. Failures are logged and answer false.
// The ODBC environment is made by the first acquire (the driver manager reads
// its set-up files then, which a connection checks before it acquires).
// release() ends the library's use of it (the ODBC environment is freed;
// the code stays mapped) and answers true; while connections are open it
// refuses (false) and leaves everything in place. A connection made after
// release initialises the library again under the name of the last
// successful init.
// Thread-safe: all state is guarded by one process-wide lock.
#pragma once

#include <sql.h>

struct OdbcApi;

class DBLibrary {
 public:
  static bool init(const char* name);
  static bool release();
  static bool isLoaded();

  // Library-internal. acquire() loads the driver manager when needed and
  // counts one user, who may use *api and *env until the matching
  // unacquire(). False when the library cannot be loaded or makes no ODBC
  // environment.
  static bool acquire(const OdbcApi** api, SQLHENV* env);
  static void unacquire();
  // The entry points, or null when the library is not loaded. REQUIRES: the
  // caller works for a user that holds the library (an open connection).
  static const OdbcApi* api();
};
