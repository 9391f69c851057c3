// RESDnotifyCommandIn (193): the notice naming a new manager of the role (NoticeCommandIn).
#pragma once

#include "NoticeCommandsIn.h"

class RESDnotifyCommandIn : public NoticeCommandIn {
 public:
  RESDnotifyCommandIn() : NoticeCommandIn(RoleKind::RESD) {}
};
