// RESDnotifyCommand (RESDnotifyCmd 193, from the master of this machine):
// the resource manager now runs on another host. Reads the host name into
// resource_manager, marks the machine record changed (with the
// refresh-machine flag), asks the resource manager for the node's energy
// coefficients when the master speaks CV_VERSION_ENERGY or later, the energy
// state is undecided and no region manager is known, and forces a machine
// update. No answer.
//
// The framework's resource manager queue follows the cluster
// configuration's list and cannot be pointed at another host: the notice
// logs when the named host is not the one the queue leads to, and the
// machine data keeps going where the configuration says.
#pragma once

#include "ManagerNoticeStartd.h"

class RESDnotifyCommand : public ManagerNoticeStartd {
 public:
  ~RESDnotifyCommand() override = default;
  void do_command() override;

  string resource_manager;

 protected:
  const char* noticeName() const override { return "RESD_NOTIFY"; }
};
