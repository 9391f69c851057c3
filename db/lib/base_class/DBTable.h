// DBTable describes one table of the configuration database: its name and
// its columns in the order of the table object, each with its type and, for
// texts, its width in bytes, and the columns of its key when it has one (a
// primary key the table's creation makes, so that two writers can never
// store two rows of one key: the second insert fails). Every table and column name the library puts
// into a statement comes from these fixed descriptions, never from a caller.
// Descriptions are constants; all operations are thread-safe.
#pragma once

#include <cstdint>

#include "util/String.h"

enum class DBColumnType { INT, TIME, DOUBLE, TEXT };

struct DBColumn {
  const char* name;
  DBColumnType type;
  int width;  // TEXT: at most this many bytes; others: 0
};

class DBTable {
 public:
  // key: the key's column names, comma-separated ("clusterID, stanza_id"),
  // or null for a table without a key.
  constexpr DBTable(const char* name, const DBColumn* columns, int count, const char* key = nullptr)
      : name_(name), columns_(columns), count_(count), key_(key) {}

  const char* name() const { return name_; }
  int columnCount() const { return count_; }
  const DBColumn& column(int i) const { return columns_[i]; }
  const char* key() const { return key_; }
  // The index of the column of that name (compared without regard to case),
  // or -1 when the table has none.
  int columnIndex(const char* name) const;
  // The mask that selects every column.
  uint64_t allColumns() const { return count_ >= 64 ? ~0ULL : (1ULL << count_) - 1; }
  // "CREATE TABLE IF NOT EXISTS ..." for this table, with its key.
  string createStatement() const;

  // The library's table of that name (compared without regard to case), or
  // null when it has none.
  static const DBTable* find(const char* name);

 private:
  const char* name_;
  const DBColumn* columns_;
  int count_;
  const char* key_;
};
