// RESDnotifyRegMgrOut: the resource manager's notice to a region-manager
// candidate's master; it holds its region for its whole life and reports
// that master's protocol version to the region's oldest region-manager
// version, releasing the region thread's countdown when it is gone.
#pragma once

#include <memory>

#include "RESDnotifyStreamCommandOut.h"
#include "RegionView.h"

class RESDnotifyRegMgrOut : public RESDnotifyStreamCommandOut {
 public:
  RESDnotifyRegMgrOut(const string& resource_manager, std::shared_ptr<RegionView> region,
                      std::shared_ptr<NoticeCountdown> countdown);

 private:
  std::shared_ptr<RegionView> region_;
};
