/*
 * Looks up columns and tables by name and builds the SQL that creates a table, all from the
 * constant descriptions the table classes supply.
 */
#include "base_class/DBTable.h"

#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TCV_Stanza.h"
#include "base_class/TCV_StanzaKeyword.h"

// The index found is also the column's bit number in a row object's mask.
int DBTable::columnIndex(const char* name) const {
  if (!name) return -1;
  for (int i = 0; i < count_; ++i) {
    if (strcasecmpx(columns_[i].name, name) == 0) return i;
  }
  return -1;
}

// The SQL types mirror the ones DBObj binds. An INT column a and a TEXT column b of width 8 with
// key a give "(a INTEGER, b VARCHAR(8), PRIMARY KEY (a))" after the table name.
string DBTable::createStatement() const {
  string sql = string("CREATE TABLE IF NOT EXISTS ") + name_ + " (";
  for (int i = 0; i < count_; ++i) {
    if (i) sql += ", ";
    sql += columns_[i].name;
    switch (columns_[i].type) {
      case DBColumnType::INT:
        sql += " INTEGER";
        break;
      case DBColumnType::TIME:
        sql += " BIGINT";
        break;
      case DBColumnType::DOUBLE:
        sql += " DOUBLE PRECISION";
        break;
      case DBColumnType::TEXT:
        sql += string::format(" VARCHAR(%d)", columns_[i].width);
        break;
    }
  }
  if (key_) sql += string(", PRIMARY KEY (") + key_ + ")";
  sql += ")";
  return sql;
}

// Searches a fixed list, so a new table class must be added here before it can be found by name.
const DBTable* DBTable::find(const char* name) {
  static const DBTable* const tables[] = {&TCV_Cluster::table,          &TCV_RegisteredHost::table,
                                          &TCVR_EnergyPolicyTag::table, &TCVR_EnergyCoEfficients::table,
                                          &TCV_Stanza::table,           &TCV_StanzaKeyword::table};
  for (const DBTable* t : tables) {
    if (strcasecmpx(t->name(), name) == 0) return t;
  }
  return nullptr;
}
