#include "api/query/ResourceManagerApiProcess.h"

#include "config/CvCluster.h"
#include "config/CvConfig.h"

ResourceManagerApiProcess* ResourceManagerApiProcess::theResourceManagerApiProcess = nullptr;

CvCluster* ResourceManagerApiProcess::config() const {
  return CvConfig::this_cluster;
}
