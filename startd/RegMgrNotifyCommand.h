// RegMgrNotifyCommand (RegMgrNotifyCmd 189, from the master of this
// machine): the region manager of the node's region now runs on another
// host. Reads the host name into regional_manager, marks the machine record
// changed (without the refresh-machine flag), moves the daemon to the new
// region manager (Startd::regmgrChange, with the Configuration lock held
// exclusively: the old one is asked to stop watching the node) and forces
// a machine update, so that the next pass sends the whole record there.
// When the master speaks the energy protocol, the energy state is still
// undecided and a region manager is now bound, the node's coefficients are
// asked of it. No answer.
#pragma once

#include "ManagerNoticeStartd.h"

class RegMgrNotifyCommand : public ManagerNoticeStartd {
 public:
  ~RegMgrNotifyCommand() override = default;
  void do_command() override;

  string regional_manager;

 protected:
  const char* noticeName() const override { return "REGION_MGR_NOTIFY"; }
};
