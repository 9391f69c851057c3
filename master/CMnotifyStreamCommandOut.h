// CMnotifyStreamCommandOut (CMnotifyCmd 67): the notice naming the central manager,
// to a master or a daemon of this machine (NoticeCommandOut).
#pragma once

#include "NoticeCommandOut.h"

class CMnotifyStreamCommandOut : public NoticeCommandOut {
 public:
  explicit CMnotifyStreamCommandOut(const string& central_manager);
};
