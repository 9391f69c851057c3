// CMnotifyRESDOut: the central manager's notice to a resource-manager
// candidate's master, reporting that master's protocol version to the
// announcer's measure of the oldest resource-manager version and releasing
// the announcer's countdown when it is gone (NoticeCommandOut::report).
#pragma once

#include "CMnotifyStreamCommandOut.h"

class CMnotifyRESDOut : public CMnotifyStreamCommandOut {
 public:
  CMnotifyRESDOut(const string& central_manager, std::shared_ptr<VersionMeasure> oldest,
                  std::shared_ptr<NoticeCountdown> countdown);
};
