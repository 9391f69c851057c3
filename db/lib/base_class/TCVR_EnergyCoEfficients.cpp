/*
 * Ties the coefficient table's column descriptions to the row's members: column n of kColumns is
 * stored where column_buffer(n) points.
 */
#include "base_class/TCVR_EnergyCoEfficients.h"

namespace {

constexpr DBColumn kColumns[] = {
    {"frequency", DBColumnType::INT, 0},  {"clusterID", DBColumnType::INT, 0},
    {"coeff_a", DBColumnType::DOUBLE, 0}, {"coeff_b", DBColumnType::DOUBLE, 0},
    {"coeff_c", DBColumnType::DOUBLE, 0}, {"coeff_d", DBColumnType::DOUBLE, 0},
    {"coeff_e", DBColumnType::DOUBLE, 0}, {"coeff_f", DBColumnType::DOUBLE, 0},
};
// Catches a missing or extra column, but not two in the wrong order.
static_assert(sizeof kColumns / sizeof kColumns[0] == TCVR_EnergyCoEfficients::COLUMN_COUNT);

}  // namespace

const DBTable TCVR_EnergyCoEfficients::table("TCVR_EnergyCoEfficients", kColumns, COLUMN_COUNT);

TCVR_EnergyCoEfficients::TCVR_EnergyCoEfficients() : DBObj(table) {}

TCVR_EnergyCoEfficients::~TCVR_EnergyCoEfficients() = default;

void* TCVR_EnergyCoEfficients::column_buffer(int col) {
  if (col == FREQUENCY) return &frequency_;
  if (col == CLUSTERID) return &clusterID_;
  // The coefficients share one array: COEFF_C is column 4, so it lands in coeffs_[2].
  if (col >= COEFF_A && col <= COEFF_F) return &coeffs_[col - COEFF_A];
  return nullptr;
}
