// CMnotifyCommand (CMnotifyCmd 67, from the master): the central manager now
// runs on another host. Reads the host name into central_manager, marks the
// machine record changed (with the refresh-machine flag), points the
// central manager queue at the host and forces a machine update. No
// answer. Taken from the master of this machine only (ManagerNoticeStartd).
#pragma once

#include "ManagerNoticeStartd.h"

class CMnotifyCommand : public ManagerNoticeStartd {
 public:
  ~CMnotifyCommand() override = default;
  void do_command() override;

  string central_manager;

 protected:
  const char* noticeName() const override { return "CM_NOTIFY"; }
};
