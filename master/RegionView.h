// RegionView: a region as the configuration gives it (its region stanza's
// region_mgr_list; its machines are those whose machine stanza names it)
// and the oldest protocol version measured among the masters of its
// region-manager candidates (-1 until measured, then only lowered; kept for
// the master's life). Shared by the notices and the region thread that use
// it (std::shared_ptr). The manager list is replaced by each announcement
// that reads the configuration again. Thread-safe: one mutex, taken alone.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NoticeCommandOut.h"

class RegionView {
 public:
  explicit RegionView(const std::string& name) : name_(name), version_(std::make_shared<VersionMeasure>()) {}

  const std::string& name() const { return name_; }
  std::vector<std::string> managers();
  void setManagers(const std::vector<std::string>& managers);
  // The region's oldest region-manager version.
  std::shared_ptr<VersionMeasure> version() { return version_; }

  // The region_mgr_list of the region stanza named (empty when none).
  static std::vector<std::string> configuredManagers(const std::string& region);

 private:
  const std::string name_;
  std::mutex lock_;
  std::vector<std::string> managers_;
  std::shared_ptr<VersionMeasure> version_;
};
