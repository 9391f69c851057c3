// TCVR_EnergyPolicyTag is one row of the energy policy tag table: one tag of
// one user at one frequency, in one cluster. Columns, in order (bit n of
// _columns selects column n):
//   0 energy_tag_name (text, 256)   1 userid   2 frequency   3 clusterID
//   4 job_step_id (text, 280)       5 user_name (text, 256)
//   6 last_used_time (seconds)      7 estimated_energy   8 energy_saving_pct
//   9 estimated_exec_time          10 perf_degrad_pct
// Text setters copy and cut to the column width; getters never return null.
// Not thread-safe; not copyable (see DBObj).
#pragma once

#include <ctime>

#include "base_class/DBObj.h"

class TCVR_EnergyPolicyTag : public DBObj {
 public:
  enum Column {
    ENERGY_TAG_NAME = 0,
    USERID,
    FREQUENCY,
    CLUSTERID,
    JOB_STEP_ID,
    USER_NAME,
    LAST_USED_TIME,
    ESTIMATED_ENERGY,
    ENERGY_SAVING_PCT,
    ESTIMATED_EXEC_TIME,
    PERF_DEGRAD_PCT,
    COLUMN_COUNT
  };
  static constexpr int TAG_NAME_WIDTH = 256;
  static constexpr int JOB_STEP_ID_WIDTH = 280;
  static constexpr int USER_NAME_WIDTH = 256;
  static const DBTable table;

  TCVR_EnergyPolicyTag();
  ~TCVR_EnergyPolicyTag() override;

  int bind_col(SQLHSTMT stmt) override { return bindColumns(stmt); }
  int bind_param(SQLHSTMT stmt, int first) override { return bindParameters(stmt, first); }
  void fetch_col() override { completeFetched(); }
  void dump(DebugFlags flags) const override { dumpColumns(flags); }
  string getDeleteStatement(bool) const override { return deleteStatement(); }
  string getInsertStatement() const override { return insertStatement(); }
  string getUpdateStatement(bool masked) const override { return updateStatement(masked); }
  string getSelectStatement(bool masked) const override { return selectStatement(masked); }

  const char* energy_tag_name() const { return energy_tag_name_; }
  int userid() const { return userid_; }
  int frequency() const { return frequency_; }
  int clusterID() const { return clusterID_; }
  const char* job_step_id() const { return job_step_id_; }
  const char* user_name() const { return user_name_; }
  time_t last_used_time() const { return static_cast<time_t>(last_used_time_); }
  double estimated_energy() const { return estimated_energy_; }
  double energy_saving_pct() const { return energy_saving_pct_; }
  int estimated_exec_time() const { return estimated_exec_time_; }
  double perf_degrad_pct() const { return perf_degrad_pct_; }

  void set_energy_tag_name(const char* v) { copyText(energy_tag_name_, TAG_NAME_WIDTH, v); }
  void set_userid(int v) { userid_ = v; }
  void set_frequency(int v) { frequency_ = v; }
  void set_clusterID(int v) { clusterID_ = v; }
  void set_job_step_id(const char* v) { copyText(job_step_id_, JOB_STEP_ID_WIDTH, v); }
  void set_user_name(const char* v) { copyText(user_name_, USER_NAME_WIDTH, v); }
  void set_last_used_time(time_t v) { last_used_time_ = static_cast<SQLBIGINT>(v); }
  void set_estimated_energy(double v) { estimated_energy_ = v; }
  void set_energy_saving_pct(double v) { energy_saving_pct_ = v; }
  void set_estimated_exec_time(int v) { estimated_exec_time_ = v; }
  void set_perf_degrad_pct(double v) { perf_degrad_pct_ = v; }

 protected:
  void* column_buffer(int col) override;

 private:
  char energy_tag_name_[TAG_NAME_WIDTH + 1] = {0};
  int userid_ = 0;
  int frequency_ = 0;
  int clusterID_ = 0;
  char job_step_id_[JOB_STEP_ID_WIDTH + 1] = {0};
  char user_name_[USER_NAME_WIDTH + 1] = {0};
  SQLBIGINT last_used_time_ = 0;
  double estimated_energy_ = 0.0;
  double energy_saving_pct_ = 0.0;
  int estimated_exec_time_ = 0;
  double perf_degrad_pct_ = 0.0;
};
