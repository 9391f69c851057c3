/*
 * Turns the collected tests into statement text with placeholders and hands their values to ODBC.
 * Each where() fills a Term and add() appends it; sqlText() and bind() then walk terms_ in the
 * same order, which is what matches values to placeholders. sqlText() has to succeed before bind()
 * runs, because it alone rejects a prefix test on a value that is not text. The terms must stay
 * unchanged from bind() until the statement has executed, since ODBC keeps pointers into them.
 */
#include "base_class/DBCondition.h"

#include "base_class/DBTable.h"
#include "base_class/OdbcApi.h"

namespace {

// PREFIX has no operator: both callers handle it before asking, so the fallback after the switch
// only gives that path a value.
const char* opText(DBCondition::Op op) {
  switch (op) {
    case DBCondition::EQ:
      return "=";
    case DBCondition::NE:
      return "<>";
    case DBCondition::LT:
      return "<";
    case DBCondition::LE:
      return "<=";
    case DBCondition::GT:
      return ">";
    case DBCondition::GE:
      return ">=";
    case DBCondition::PREFIX:
      break;
  }
  return "=";
}

// Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The text
// "né" is three bytes, 6E C3 A9, and gives 2.
int utf8Chars(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

DBCondition& DBCondition::add(const char* column, Op op, Term t) {
  t.column = column ? column : "";
  t.op = op;
  terms_.push_back(std::move(t));
  return *this;
}

DBCondition& DBCondition::where(const char* column, Op op, int value) {
  Term t;
  t.kind = INT;
  t.i = value;
  return add(column, op, std::move(t));
}

// Widened to long long, so one BIGINT kind serves both types whatever the width of long.
DBCondition& DBCondition::where(const char* column, Op op, long value) {
  return where(column, op, static_cast<long long>(value));
}

DBCondition& DBCondition::where(const char* column, Op op, long long value) {
  Term t;
  t.kind = BIGINT;
  t.l = static_cast<SQLBIGINT>(value);
  return add(column, op, std::move(t));
}

DBCondition& DBCondition::where(const char* column, Op op, double value) {
  Term t;
  t.kind = DOUBLE;
  t.d = value;
  return add(column, op, std::move(t));
}

DBCondition& DBCondition::where(const char* column, Op op, const char* value) {
  Term t;
  t.kind = TEXT;
  t.s = value ? value : "";
  // Counted for each text term, but sent only for PREFIX, as the length argument of substr().
  t.chars = utf8Chars(t.s);
  return add(column, op, std::move(t));
}

DBCondition& DBCondition::where(const char* column, Op op, const string& value) {
  return where(column, op, value.c_str());
}

// A null or empty column removes the order, since both text builders skip an empty name.
DBCondition& DBCondition::orderBy(const char* column, bool descending) {
  order_column_ = column ? column : "";
  order_desc_ = descending;
  return *this;
}

string DBCondition::toString() const {
  std::string out;
  for (size_t k = 0; k < terms_.size(); ++k) {
    const Term& t = terms_[k];
    out += k == 0 ? " where " : " and ";
    std::string value;
    switch (t.kind) {
      case INT:
        value = std::to_string(t.i);
        break;
      case BIGINT:
        value = std::to_string(static_cast<long long>(t.l));
        break;
      case DOUBLE:
        // %g keeps six significant digits: 0.12345678 shows as 0.123457, while bind() passes the
        // full double.
        value = string::format("%g", t.d).c_str();
        break;
      case TEXT:
        value = quoted(t.op == PREFIX ? t.s + "%" : t.s);
        break;
    }
    out += t.column + (t.op == PREFIX ? " like " : opText(t.op)) + value;
  }
  if (!order_column_.empty()) out += " order by " + order_column_ + (order_desc_ ? " desc" : "");
  return string(out.c_str());
}

// Sets *out only on success and *why only on failure. The tests a EQ 5 and name PREFIX "ab" give "
// where a=? and substr(name,1,?)=?", three placeholders for two terms.
bool DBCondition::sqlText(const DBTable& table, bool withOrder, string* out, string* why) const {
  string sql;
  for (size_t k = 0; k < terms_.size(); ++k) {
    const Term& t = terms_[k];
    int col = table.columnIndex(t.column.c_str());
    if (col < 0) {
      *why = string::format("table %s has no column \"%s\"", table.name(), t.column.c_str());
      return false;
    }
    if (t.op == PREFIX && t.kind != TEXT) {
      *why = string::format("the prefix test of column %s needs a text value", table.column(col).name);
      return false;
    }
    sql += k == 0 ? " where " : " and ";
    if (t.op == PREFIX) {
      // substr rather than LIKE: LIKE has wildcards inside the value and is
      // case-blind in some databases; this compares the leading characters
      // exactly.
      sql += string::format("substr(%s,1,?)=?", table.column(col).name);
    } else {
      sql += table.column(col).name;
      sql += opText(t.op);
      sql += "?";
    }
  }
  // Without withOrder the order column is not looked up either, so an unknown one fails only the
  // calls that ask for the order.
  if (withOrder && !order_column_.empty()) {
    int col = table.columnIndex(order_column_.c_str());
    if (col < 0) {
      *why = string::format("table %s has no column \"%s\" to order by", table.name(), order_column_.c_str());
      return false;
    }
    sql += " order by ";
    sql += table.column(col).name;
    if (order_desc_) sql += " desc";
  }
  *out = sql;
  return true;
}

// Parameter numbers start at 1 in ODBC; a statement with earlier placeholders passes the next free
// number. The result counts parameters, not terms: an EQ and a PREFIX test bound from 3 take 3, 4
// and 5 and answer 3.
int DBCondition::bind(const OdbcApi& api, SQLHSTMT stmt, int first) const {
  int n = first;
  for (Term& t : terms_) {
    SQLRETURN rc = SQL_SUCCESS;
    if (t.op == PREFIX) {
      // The length comes first because its placeholder precedes the text's. It has its own
      // indicator, as both must stay valid until execution.
      t.len_ind = 0;
      rc = api.BindParameter(stmt, static_cast<SQLUSMALLINT>(n++), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                             0, 0, &t.chars, 0, &t.len_ind);
      if (!SQL_SUCCEEDED(rc)) return -1;
    }
    t.ind = 0;
    switch (t.kind) {
      case INT:
        rc = api.BindParameter(stmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                               0, 0, &t.i, 0, &t.ind);
        break;
      case BIGINT:
        rc = api.BindParameter(stmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT,
                               0, 0, &t.l, 0, &t.ind);
        break;
      case DOUBLE:
        rc = api.BindParameter(stmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE,
                               0, 0, &t.d, 0, &t.ind);
        break;
      case TEXT:
        // The indicator gives the length in bytes; 0 means an empty string, not NULL. The column
        // size below is raised to 1 for an empty value, because ODBC drivers may reject a VARCHAR
        // parameter of size 0.
        t.ind = static_cast<SQLLEN>(t.s.size());
        rc = api.BindParameter(stmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                               t.s.empty() ? 1 : t.s.size(), 0, t.s.data(), static_cast<SQLLEN>(t.s.size()),
                               &t.ind);
        break;
    }
    if (!SQL_SUCCEEDED(rc)) return -1;
    ++n;
  }
  return n - first;
}
