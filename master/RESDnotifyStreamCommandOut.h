// RESDnotifyStreamCommandOut (RESDnotifyCmd 193): the notice naming the resource manager,
// to a master or a daemon of this machine (NoticeCommandOut).
#pragma once

#include "NoticeCommandOut.h"

class RESDnotifyStreamCommandOut : public NoticeCommandOut {
 public:
  explicit RESDnotifyStreamCommandOut(const string& resource_manager);
};
