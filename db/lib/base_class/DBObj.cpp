/*
 * Turns a table description and a column mask into SQL text and ODBC bindings. The text builders
 * and the bind helpers walk the columns in the same ascending order and skip the unselected ones,
 * so the nth name or question mark in a statement belongs to the nth bound buffer. The driver
 * keeps the addresses it is given and uses them at execute or fetch time, so the object and its
 * mask must stay put between binding and use. After a fetch, completeFetched() tidies the members
 * the driver filled.
 */
#include "base_class/DBObj.h"

#include <string.h>

#include "base_class/DBLibrary.h"
#include "base_class/OdbcApi.h"

namespace {

struct CBinding {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
};

// TIME travels as a 64-bit integer in both the C and the SQL type. TEXT leaves the switch and
// takes the character binding at the end.
CBinding bindingOf(DBColumnType t) {
  switch (t) {
    case DBColumnType::INT:
      return {SQL_C_SLONG, SQL_INTEGER};
    case DBColumnType::TIME:
      return {SQL_C_SBIGINT, SQL_BIGINT};
    case DBColumnType::DOUBLE:
      return {SQL_C_DOUBLE, SQL_DOUBLE};
    case DBColumnType::TEXT:
      break;
  }
  return {SQL_C_CHAR, SQL_VARCHAR};
}

}  // namespace

// _ind gets one entry per table column, selected or not, and is indexed by table column. It must
// not be resized while a statement is bound, since the driver holds pointers to its elements.
DBObj::DBObj(const DBTable& table)
    : _columns(table.allColumns()), _ind(static_cast<size_t>(table.columnCount()), 0), table_(&table) {}

DBObj::~DBObj() = default;

// Names DBObj itself, so a derived class that doesn't override this is reported as the base type.
const std::type_info& DBObj::typeinfo() const {
  return typeid(DBObj);
}

string DBObj::getDeleteStatement(bool) const {
  return string();
}
string DBObj::getInsertStatement() const {
  return string();
}
string DBObj::getUpdateStatement(bool) const {
  return string();
}
string DBObj::getSelectStatement(bool) const {
  return string();
}

// Result columns are numbered from 1 without gaps, whatever the table index: a mask of binary 101
// binds table column 0 as result 1 and table column 2 as result 2. This fits a SELECT built with
// the same mask. An empty mask is a failure here, whereas bindParameters() answers 0 for it.
int DBObj::bindColumns(SQLHSTMT stmt) {
  const OdbcApi* api = DBLibrary::api();
  if (!api) return -1;
  uint64_t mask = selected(true);
  SQLUSMALLINT n = 0;
  for (int i = 0; i < table_->columnCount(); ++i) {
    if (!(mask & (1ULL << i))) continue;
    const DBColumn& c = table_->column(i);
    // The extra byte is room for the terminating zero that the driver writes; fixed-size types
    // need no buffer length.
    SQLLEN size = c.type == DBColumnType::TEXT ? c.width + 1 : 0;
    _ind[i] = 0;
    SQLRETURN rc = api->BindCol(stmt, ++n, bindingOf(c.type).c_type, column_buffer(i), size, &_ind[i]);
    if (!SQL_SUCCEEDED(rc)) return -1;
  }
  return n > 0 ? 0 : -1;
}

// Only addresses are handed over; the driver reads the values when the statement is executed. The
// indicators are 0 or SQL_NTS, so a parameter is never sent as NULL.
int DBObj::bindParameters(SQLHSTMT stmt, int first) {
  const OdbcApi* api = DBLibrary::api();
  if (!api) return -1;
  uint64_t mask = selected(true);
  int n = 0;
  for (int i = 0; i < table_->columnCount(); ++i) {
    if (!(mask & (1ULL << i))) continue;
    const DBColumn& c = table_->column(i);
    CBinding b = bindingOf(c.type);
    SQLULEN size = 0;
    SQLLEN buffer_len = 0;
    if (c.type == DBColumnType::TEXT) {
      // The buffer always ends in a zero byte, whatever a caller wrote.
      static_cast<char*>(column_buffer(i))[c.width] = '\0';
      size = c.width;
      buffer_len = c.width + 1;
      // SQL_NTS makes the driver find the length from the terminating zero, which is why that byte
      // is set first.
      _ind[i] = SQL_NTS;
    } else {
      _ind[i] = 0;
    }
    SQLRETURN rc = api->BindParameter(stmt, static_cast<SQLUSMALLINT>(first + n), SQL_PARAM_INPUT, b.c_type,
                                      b.sql_type, size, 0, column_buffer(i), buffer_len, &_ind[i]);
    if (!SQL_SUCCEEDED(rc)) return -1;
    ++n;
  }
  return n;
}

// For a NULL the driver sets only the indicator and leaves the buffer alone, so without this step
// the member would still show the previous row's value.
void DBObj::completeFetched() {
  uint64_t mask = selected(true);
  for (int i = 0; i < table_->columnCount(); ++i) {
    if (!(mask & (1ULL << i))) continue;
    const DBColumn& c = table_->column(i);
    void* buf = column_buffer(i);
    bool null = _ind[i] == SQL_NULL_DATA;
    switch (c.type) {
      case DBColumnType::INT:
        if (null) *static_cast<int*>(buf) = 0;
        break;
      case DBColumnType::TIME:
        if (null) *static_cast<SQLBIGINT*>(buf) = 0;
        break;
      case DBColumnType::DOUBLE:
        if (null) *static_cast<double*>(buf) = 0.0;
        break;
      case DBColumnType::TEXT:
        if (null) static_cast<char*>(buf)[0] = '\0';
        // A value longer than the column was cut by the driver; never leave it
        // without its end.
        static_cast<char*>(buf)[c.width] = '\0';
        break;
    }
  }
}

void DBObj::dumpColumns(DebugFlags flags) const {
  string line = string(table_->name()) + ":";
  uint64_t mask = selected(true);
  for (int i = 0; i < table_->columnCount(); ++i) {
    if (!(mask & (1ULL << i))) continue;
    const DBColumn& c = table_->column(i);
    const void* buf = column_buffer(i);
    line += " ";
    line += c.name;
    line += "=";
    switch (c.type) {
      case DBColumnType::INT:
        line += string::format("%d", *static_cast<const int*>(buf));
        break;
      case DBColumnType::TIME:
        line += string::format("%lld", static_cast<long long>(*static_cast<const SQLBIGINT*>(buf)));
        break;
      case DBColumnType::DOUBLE:
        line += string::format("%g", *static_cast<const double*>(buf));
        break;
      case DBColumnType::TEXT:
        // The precision limits the output to the column's width, even if the buffer has no
        // terminating zero.
        line += string::format("\"%.*s\"", c.width, static_cast<const char*>(buf));
        break;
    }
  }
  dprintfx(flags, "%s\n", line.c_str());
}

// Has no WHERE clause: executed as it stands, it deletes every row, so a caller must append its
// condition. The same holds for updateStatement().
string DBObj::deleteStatement() const {
  return string("DELETE FROM ") + table_->name();
}

string DBObj::insertStatement() const {
  uint64_t mask = selected(true);
  if (!mask) return string();
  string cols, marks;
  for (int i = 0; i < table_->columnCount(); ++i) {
    if (!(mask & (1ULL << i))) continue;
    if (!cols.empty()) {
      cols += ", ";
      marks += ", ";
    }
    cols += table_->column(i).name;
    marks += "?";
  }
  return string("INSERT INTO ") + table_->name() + " (" + cols + ") VALUES (" + marks + ")";
}

// bindParameters() always follows the mask, so the question marks match its parameters when masked
// is true or when all columns are selected.
string DBObj::updateStatement(bool masked) const {
  uint64_t mask = selected(masked);
  if (!mask) return string();
  string sets;
  for (int i = 0; i < table_->columnCount(); ++i) {
    if (!(mask & (1ULL << i))) continue;
    if (!sets.empty()) sets += ", ";
    sets += table_->column(i).name;
    sets += "=?";
  }
  return string("UPDATE ") + table_->name() + " SET " + sets;
}

string DBObj::selectStatement(bool masked) const {
  uint64_t mask = selected(masked);
  if (!mask) return string();
  string cols;
  for (int i = 0; i < table_->columnCount(); ++i) {
    if (!(mask & (1ULL << i))) continue;
    if (!cols.empty()) cols += ", ";
    cols += table_->column(i).name;
  }
  return string("SELECT ") + cols + " FROM " + table_->name();
}

// dst must hold width + 1 bytes. With width 4 and "abc" followed by a three-byte character, the
// byte at index 4 is a continuation byte, so n drops to 3 and "abc" is stored.
void DBObj::copyText(char* dst, int width, const char* src) {
  int n = strlenx(src);
  if (n > width) {
    n = width;
    // Back off to the start of a character: never store half of one.
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  if (n > 0) memcpy(dst, src, static_cast<size_t>(n));
  dst[n] = '\0';
}
