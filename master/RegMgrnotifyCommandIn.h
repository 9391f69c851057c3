// RegMgrnotifyCommandIn (189): the notice naming a new manager of the role (NoticeCommandIn).
#pragma once

#include "NoticeCommandsIn.h"

class RegMgrnotifyCommandIn : public NoticeCommandIn {
 public:
  RegMgrnotifyCommandIn() : NoticeCommandIn(RoleKind::REGMGR) {}
};
