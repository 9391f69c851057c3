// RegMgrNotifyCommand (RegMgrNotifyCmd 189, from the master of this
// machine): the region manager of the node's region now runs on another
// host. Reads the host name into regional_manager, marks the machine record
// changed (without the refresh-machine flag) and forces a machine update.
// No answer.
//
// The daemon binds to no region manager (the framework has no region
// manager queue): the machine data keeps going to the resource manager, no
// coefficients are asked of a region manager, and the notice logs that.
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
