/*
 * Describes the cluster table's two columns and points each column number at its member.
 */
#include "base_class/TCV_Cluster.h"

namespace {

constexpr DBColumn kColumns[] = {
    {"clusterID", DBColumnType::INT, 0},
    {"cluster_name", DBColumnType::TEXT, TCV_Cluster::CLUSTER_NAME_WIDTH},
};
static_assert(sizeof kColumns / sizeof kColumns[0] == TCV_Cluster::COLUMN_COUNT);

}  // namespace

// The fourth argument names the key column and must match its spelling in kColumns.
const DBTable TCV_Cluster::table("TCV_Cluster", kColumns, COLUMN_COUNT, "clusterID");

TCV_Cluster::TCV_Cluster() : DBObj(table) {}

TCV_Cluster::~TCV_Cluster() = default;

void* TCV_Cluster::column_buffer(int col) {
  if (col == CLUSTERID) return &clusterID_;
  if (col == CLUSTER_NAME) return cluster_name_;
  return nullptr;
}
