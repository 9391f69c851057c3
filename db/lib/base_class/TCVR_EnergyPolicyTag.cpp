/*
 * Describes the tag table's columns and maps each column number to the member that holds its
 * value. The list, the Column enum and the switch in column_buffer must change together, because
 * the position in the list is the column number.
 */
#include "base_class/TCVR_EnergyPolicyTag.h"

namespace {

// The types must match the members: INT columns sit in an int, DOUBLE in a double, and TIME in an
// SQLBIGINT instead of a time_t.
constexpr DBColumn kColumns[] = {
    {"energy_tag_name", DBColumnType::TEXT, TCVR_EnergyPolicyTag::TAG_NAME_WIDTH},
    {"userid", DBColumnType::INT, 0},
    {"frequency", DBColumnType::INT, 0},
    {"clusterID", DBColumnType::INT, 0},
    {"job_step_id", DBColumnType::TEXT, TCVR_EnergyPolicyTag::JOB_STEP_ID_WIDTH},
    {"user_name", DBColumnType::TEXT, TCVR_EnergyPolicyTag::USER_NAME_WIDTH},
    {"last_used_time", DBColumnType::TIME, 0},
    {"estimated_energy", DBColumnType::DOUBLE, 0},
    {"energy_saving_pct", DBColumnType::DOUBLE, 0},
    {"estimated_exec_time", DBColumnType::INT, 0},
    {"perf_degrad_pct", DBColumnType::DOUBLE, 0},
};
static_assert(sizeof kColumns / sizeof kColumns[0] == TCVR_EnergyPolicyTag::COLUMN_COUNT);

}  // namespace

const DBTable TCVR_EnergyPolicyTag::table("TCVR_EnergyPolicyTag", kColumns, COLUMN_COUNT);

TCVR_EnergyPolicyTag::TCVR_EnergyPolicyTag() : DBObj(table) {}

TCVR_EnergyPolicyTag::~TCVR_EnergyPolicyTag() = default;

void* TCVR_EnergyPolicyTag::column_buffer(int col) {
  switch (col) {
    case ENERGY_TAG_NAME:
      // Text members are arrays and decay to their first byte; each has one byte more than its
      // column width, 257 here for 256.
      return energy_tag_name_;
    case USERID:
      return &userid_;
    case FREQUENCY:
      return &frequency_;
    case CLUSTERID:
      return &clusterID_;
    case JOB_STEP_ID:
      return job_step_id_;
    case USER_NAME:
      return user_name_;
    case LAST_USED_TIME:
      return &last_used_time_;
    case ESTIMATED_ENERGY:
      return &estimated_energy_;
    case ENERGY_SAVING_PCT:
      return &energy_saving_pct_;
    case ESTIMATED_EXEC_TIME:
      return &estimated_exec_time_;
    case PERF_DEGRAD_PCT:
      return &perf_degrad_pct_;
  }
  // Reached for a negative number or for COLUMN_COUNT and above.
  return nullptr;
}
