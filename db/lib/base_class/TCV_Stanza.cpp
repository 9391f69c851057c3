/*
 * Describes the stanza table by a column list and a key, and maps each column number to the member
 * that holds its value for the DBObj base.
 */
#include "base_class/TCV_Stanza.h"

namespace {

// Must keep the order of the Column enum: the assertion below compares only the counts, so two
// swapped entries would still compile.
constexpr DBColumn kColumns[] = {
    {"clusterID", DBColumnType::INT, 0},
    {"stanza_id", DBColumnType::INT, 0},
    {"stanza_kind", DBColumnType::TEXT, TCV_Stanza::KIND_WIDTH},
    {"stanza_name", DBColumnType::TEXT, TCV_Stanza::NAME_WIDTH},
    {"parent_id", DBColumnType::INT, 0},
};
static_assert(sizeof kColumns / sizeof kColumns[0] == TCV_Stanza::COLUMN_COUNT);

}  // namespace

const DBTable TCV_Stanza::table("TCV_Stanza", kColumns, COLUMN_COUNT, "clusterID, stanza_id");

TCV_Stanza::TCV_Stanza() : DBObj(table) {}

TCV_Stanza::~TCV_Stanza() = default;

void* TCV_Stanza::column_buffer(int col) {
  switch (col) {
    case CLUSTERID:
      return &clusterID_;
    case STANZA_ID:
      return &stanza_id_;
    case STANZA_KIND:
      return stanza_kind_;
    case STANZA_NAME:
      return stanza_name_;
    case PARENT_ID:
      return &parent_id_;
    default:
      return nullptr;
  }
}
