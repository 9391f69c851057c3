#include "config/CommandConfiguration.h"

#include <string>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvMasterConfig.h"
#include "util/CvError.h"

CvCluster* read_command_configuration(const char* program, FILE* err) {
  CvMasterConfig master;
  CvConfigParser parser;
  try {
    parser.read_configuration(master);
  } catch (CvError* ce) {
    std::string why = ce->text().c_str();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    fprintf(err, "%s: the configuration cannot be read: %s\n", program, why.c_str());
    delete ce;
    return nullptr;
  }
  if (!CvConfig::this_cluster)
    fprintf(err, "%s: the configuration %s gives no cluster settings\n", program, master.file().c_str());
  return CvConfig::this_cluster;
}
