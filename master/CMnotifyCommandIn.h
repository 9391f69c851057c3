// CMnotifyCommandIn (67): the notice naming a new manager of the role (NoticeCommandIn).
#pragma once

#include "NoticeCommandsIn.h"

class CMnotifyCommandIn : public NoticeCommandIn {
 public:
  CMnotifyCommandIn() : NoticeCommandIn(RoleKind::CM) {}
};
