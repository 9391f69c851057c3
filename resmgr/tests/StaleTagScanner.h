// Test support: the resource manager's stale-tag removal in the calling
// process (for benchmarks and tests outside the daemon's folder). The
// scanner makes the daemon object with the master file the environment's
// CORVA_CONFIG names, read as the daemon reads it but without its parameters
// (no timers, no connection pool; its log in log_file), and the energy
// component on it for cluster. ready() tells whether the master file was
// read; scan(now) runs one pass (ResMgrEnergy::manage_stale_tag) and answers
// the number of tags removed; energy() lets a test drive the pass's steps.
// The timer is stopped when the scanner ends.
// Not thread-safe: one thread at a time.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "ResMgrDaemon.h"
#include "ResMgrEnergy.h"

class StaleTagScanner {
 public:
  StaleTagScanner(const std::string& log_file, int cluster) : daemon_(log_file) {
    ready_ = daemon_.init_params();
    if (!ready_) return;
    energy_ = std::make_unique<ResMgrEnergy>(&daemon_);
    energy_->set_local_cluster_id(cluster);
    energy_->keepLogin();
    // A day's age: the timer's own next run is a day away.
    energy_->configureTimer(1);
  }
  ~StaleTagScanner() {
    if (energy_) energy_->stopTimer();
  }
  StaleTagScanner(const StaleTagScanner&) = delete;
  StaleTagScanner& operator=(const StaleTagScanner&) = delete;

  bool ready() const { return ready_; }
  int scan(time_t now) { return energy_ ? energy_->manage_stale_tag(now) : 0; }
  ResMgrEnergy* energy() { return energy_.get(); }

 private:
  class Daemon : public ResMgrDaemon {
   public:
    explicit Daemon(const std::string& log) : log_(log) {}
    void form_logfilename(string& name) override { name = log_.c_str(); }
    string get_debugflags() override { return string(); }
    void do_init_params() override {}

   private:
    std::string log_;
  };

  Daemon daemon_;
  bool ready_ = false;
  std::unique_ptr<ResMgrEnergy> energy_;
};
