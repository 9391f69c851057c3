/*
 * Describes the registered-host table and gives each column number its storage in the row; list
 * order and Column enum must agree.
 */
#include "base_class/TCV_RegisteredHost.h"

namespace {

constexpr DBColumn kColumns[] = {
    {"clusterID", DBColumnType::INT, 0},
    {"host_name", DBColumnType::TEXT, TCV_RegisteredHost::NAME_WIDTH},
    {"local_name", DBColumnType::TEXT, TCV_RegisteredHost::NAME_WIDTH},
    {"reg_order", DBColumnType::INT, 0},
};
// Compares the count alone, so swapping host_name and local_name in the list, both equally wide
// text, would still compile.
static_assert(sizeof kColumns / sizeof kColumns[0] == TCV_RegisteredHost::COLUMN_COUNT);

}  // namespace

const DBTable TCV_RegisteredHost::table("TCV_RegisteredHost", kColumns, COLUMN_COUNT);

TCV_RegisteredHost::TCV_RegisteredHost() : DBObj(table) {}

TCV_RegisteredHost::~TCV_RegisteredHost() = default;

void* TCV_RegisteredHost::column_buffer(int col) {
  switch (col) {
    case CLUSTERID:
      return &clusterID_;
    case HOST_NAME:
      return host_name_;
    case LOCAL_NAME:
      return local_name_;
    case REG_ORDER:
      return &reg_order_;
    default:
      return nullptr;
  }
}
