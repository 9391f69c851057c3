// TCVR_EnergyCoEfficients is one row of the energy coefficient table: the
// six coefficients a to f of the energy model at one CPU frequency of one
// cluster. Columns, in order (bit n of _columns selects column n):
//   0 frequency   1 clusterID   2..7 coeff_a .. coeff_f
// Inserts use all eight columns (0xff); reads leave out the cluster id (0xfd).
// Not thread-safe; not copyable (see DBObj).
#pragma once

#include "base_class/DBObj.h"

class TCVR_EnergyCoEfficients : public DBObj {
 public:
  enum Column {
    FREQUENCY = 0,
    CLUSTERID,
    COEFF_A,
    COEFF_B,
    COEFF_C,
    COEFF_D,
    COEFF_E,
    COEFF_F,
    COLUMN_COUNT
  };
  static constexpr int COEFF_COUNT = 6;
  static const DBTable table;

  TCVR_EnergyCoEfficients();
  ~TCVR_EnergyCoEfficients() override;

  int bind_col(SQLHSTMT stmt) override { return bindColumns(stmt); }
  int bind_param(SQLHSTMT stmt, int first) override { return bindParameters(stmt, first); }
  void fetch_col() override { completeFetched(); }
  void dump(DebugFlags flags) const override { dumpColumns(flags); }
  string getDeleteStatement(bool) const override { return deleteStatement(); }
  string getInsertStatement() const override { return insertStatement(); }
  string getUpdateStatement(bool masked) const override { return updateStatement(masked); }
  string getSelectStatement(bool masked) const override { return selectStatement(masked); }

  int frequency() const { return frequency_; }
  int clusterID() const { return clusterID_; }
  // i = 0 .. 5 for a .. f; any other index reads 0 and writes nothing.
  double coeff(int i) const { return i >= 0 && i < COEFF_COUNT ? coeffs_[i] : 0.0; }

  void set_frequency(int v) { frequency_ = v; }
  void set_clusterID(int v) { clusterID_ = v; }
  void set_coeff(int i, double v) {
    if (i >= 0 && i < COEFF_COUNT) coeffs_[i] = v;
  }

 protected:
  void* column_buffer(int col) override;

 private:
  int frequency_ = 0;
  int clusterID_ = 0;
  double coeffs_[COEFF_COUNT] = {0, 0, 0, 0, 0, 0};
};
