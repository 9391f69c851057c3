// CoefficientRows reads one cluster's rows of the energy coefficient table
// (TCVR_EnergyCoEfficients) into a coefficient set: the frequency and the
// six coefficients of every row, appended by frequency, highest first (as
// the energy tags' entries are), or lowest first when asked; a fixed order,
// so that a set read again compares equal row by row to the one it
// replaces. Every program that reads the
// table (the scheduling daemon, the resource manager, the coefficient
// command) reads it here, and each says in its own words what went wrong.
//
// read() works on the caller's TxObject (a pool connection or the caller's
// own), switches its autocommit off and leaves nothing open; it never logs
// a failure of its own beyond TxObject's, and answers how far it got:
//   READ          the query ran and every row was fetched (rows may be 0);
//   NO_CONNECTION the TxObject has no connection;
//   QUERY_FAILED  the query failed (status: its result);
//   FETCH_FAILED  a fetch failed (status: its result); the rows fetched
//                 before it are in the set.
// Not thread-safe: one call per TxObject at a time, as TxObject's.
#pragma once

class CvCoEfficients;
class TxObject;

class CoefficientRows {
 public:
  enum Outcome { READ = 0, NO_CONNECTION, QUERY_FAILED, FETCH_FAILED };

  Outcome read(TxObject& tx, int cluster_id, CvCoEfficients& coeff, bool lowest_first = false);

  // After read(): the rows appended to the set, and the status of the last
  // database call (100 after a complete read).
  int rows() const { return rows_; }
  int status() const { return status_; }

 private:
  int rows_ = 0;
  int status_ = 0;
};
