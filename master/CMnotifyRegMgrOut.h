// CMnotifyRegMgrOut: the central manager's notice to a region-manager
// candidate's master, forwarded by the resource manager's holder; it holds
// its region for its whole life and reports that master's protocol version
// to the region's oldest region-manager version, releasing the region
// thread's countdown when it is gone.
#pragma once

#include <memory>

#include "CMnotifyStreamCommandOut.h"
#include "RegionView.h"

class CMnotifyRegMgrOut : public CMnotifyStreamCommandOut {
 public:
  CMnotifyRegMgrOut(const string& central_manager, std::shared_ptr<RegionView> region,
                    std::shared_ptr<NoticeCountdown> countdown);

 private:
  std::shared_ptr<RegionView> region_;
};
