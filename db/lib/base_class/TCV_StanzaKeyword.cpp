/*
 * Supplies what the DBObj base needs to handle a keyword row: the column list with its text
 * widths, the key, and through column_buffer the member behind a column number.
 */
#include "base_class/TCV_StanzaKeyword.h"

namespace {

// An entry's position is its column number in the enum and in column_buffer, so a new column goes
// into all three at the same place.
constexpr DBColumn kColumns[] = {
    {"clusterID", DBColumnType::INT, 0},
    {"stanza_id", DBColumnType::INT, 0},
    {"keyword", DBColumnType::TEXT, TCV_StanzaKeyword::KEYWORD_WIDTH},
    {"keyword_value", DBColumnType::TEXT, TCV_StanzaKeyword::VALUE_WIDTH},
    {"keyword_order", DBColumnType::INT, 0},
};
static_assert(sizeof kColumns / sizeof kColumns[0] == TCV_StanzaKeyword::COLUMN_COUNT);

}  // namespace

const DBTable TCV_StanzaKeyword::table("TCV_StanzaKeyword", kColumns, COLUMN_COUNT,
                                       "clusterID, stanza_id, keyword_order");

TCV_StanzaKeyword::TCV_StanzaKeyword() : DBObj(table) {}

TCV_StanzaKeyword::~TCV_StanzaKeyword() = default;

void* TCV_StanzaKeyword::column_buffer(int col) {
  switch (col) {
    case CLUSTERID:
      return &clusterID_;
    case STANZA_ID:
      return &stanza_id_;
    case KEYWORD:
      return keyword_;
    case KEYWORD_VALUE:
      return keyword_value_;
    case KEYWORD_ORDER:
      return &keyword_order_;
    default:
      return nullptr;
  }
}
