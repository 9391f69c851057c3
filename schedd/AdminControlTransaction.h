// AdminControlTransaction is the base of the control commands that change
// the daemon's service state (DrainCmd 45, ResumeCmd 46, FlushCmd 47): they
// read nothing but the end of their record and reply nothing, run only for
// an administrator or a cluster daemon (AdminCommandFilter), and run with
// the Configuration lock held exclusively (ConfigLockHold).
#pragma once

#include "fwork/InboundTransAction.h"
#include "AdminCommandFilter.h"
#include "ConfigLockHold.h"

class AdminControlTransaction : public InboundTransAction {
 public:
  explicit AdminControlTransaction(const char* name) : name_(name) {}
  int commandFilter() override { return admin_command_filter(peerIdentity(), name_); }
  void log_trans_start() override {
    InboundTransAction::log_trans_start();
    take_config_exclusive(name_);
  }
  void log_trans_end() override {
    return_config_shared(name_);
    InboundTransAction::log_trans_end();
  }

 protected:
  // The record holds the command number only.
  void endRequest() {
    stream->decode();
    stream->skiprecord();
  }

 private:
  const char* name_;
};
