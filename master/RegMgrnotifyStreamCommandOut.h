// RegMgrnotifyStreamCommandOut (RegMgrNotifyCmd 189): the notice naming the region manager of this machine's
// region, to a master or a daemon of this machine (NoticeCommandOut).
#pragma once

#include "NoticeCommandOut.h"

class RegMgrnotifyStreamCommandOut : public NoticeCommandOut {
 public:
  explicit RegMgrnotifyStreamCommandOut(const string& regional_manager);
};
