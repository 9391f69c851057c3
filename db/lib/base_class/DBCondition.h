// DBCondition selects the rows a query, update, delete or count works on:
// column tests joined by " and ", then at most one order by column.
//
//   DBCondition c;
//   c.where("clusterID", DBCondition::EQ, id)
//    .where("energy_tag_name", DBCondition::EQ, name)
//    .orderBy("perf_degrad_pct");
//
// Safety: the values never enter the statement text. Each test becomes
// "column=?" and its value is bound as a parameter when the statement runs,
// so outside text (tag names, user names, step ids) is only ever data. The
// column names given here are checked against the table the condition is
// used on, and the statement carries the table's own spelling of them; an
// unknown column makes the statement fail without running.
// toString() renders the condition for log lines only, with text values as
// quoted literals (quotes doubled); it is never sent to the database.
//
// The condition owns copies of its values and must outlive the call it is
// passed to. Not thread-safe.
#pragma once

#include <sql.h>

#include <string>
#include <vector>

#include "util/String.h"

class DBTable;
struct OdbcApi;

class DBCondition {
 public:
  // PREFIX: the column's text begins with the value.
  enum Op { EQ, NE, LT, LE, GT, GE, PREFIX };

  DBCondition() = default;

  DBCondition& where(const char* column, Op op, int value);
  DBCondition& where(const char* column, Op op, long value);
  DBCondition& where(const char* column, Op op, long long value);
  DBCondition& where(const char* column, Op op, double value);
  DBCondition& where(const char* column, Op op, const char* value);  // null is ""
  DBCondition& where(const char* column, Op op, const string& value);
  // Replaces an earlier order; ascending unless descending is set.
  DBCondition& orderBy(const char* column, bool descending = false);

  int termCount() const { return static_cast<int>(terms_.size()); }
  string toString() const;

 private:
  friend class TxObject;

  enum Kind { INT, BIGINT, DOUBLE, TEXT };
  struct Term {
    std::string column;
    Op op = EQ;
    Kind kind = INT;
    int i = 0;
    SQLBIGINT l = 0;
    double d = 0.0;
    std::string s;
    int chars = 0;  // PREFIX: the value's length in characters
    SQLLEN ind = 0;
    SQLLEN len_ind = 0;
  };

  DBCondition& add(const char* column, Op op, Term t);
  // The statement text for table t (" where a=? and b=?", then the order
  // when withOrder); false when a column is not one of t's or a test does
  // not fit its value (the reason in *why).
  bool sqlText(const DBTable& t, bool withOrder, string* out, string* why) const;
  // Binds the values as parameters first, first + 1, ...; answers the number
  // bound, or -1 on failure.
  int bind(const OdbcApi& api, SQLHSTMT stmt, int first) const;

  mutable std::vector<Term> terms_;
  std::string order_column_;
  bool order_desc_ = false;
};
