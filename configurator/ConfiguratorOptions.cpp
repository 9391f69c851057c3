/*
 * Folds argv into one ConfiguratorOptions value, option by option. An outcome other than kRun
 * returns at once with later options unread, and Configurator::initialize() acts on it.
 */
#include "ConfiguratorOptions.h"

#include <strings.h>

#include <cstring>

#include "api/common/CvGetOpt.h"

ConfiguratorOptions parse_configurator_options(int argc, char** argv) {
  ConfiguratorOptions o;
  CvGetOpt parser(argc, argv, "crdpsvu:D:");
  char opt = 0;
  while (parser.next(&opt) != -1) {
    const char* value = parser.value();
    switch (opt) {
      case 'c':
        o.config_flags |= ConfiguratorOptions::kC;
        break;
      case 'r':
        o.config_flags |= ConfiguratorOptions::kRaw;
        break;
      case 'd':
        o.config_flags |= ConfiguratorOptions::kDelete;
        break;
      case 'p':
        o.config_flags |= ConfiguratorOptions::kRefine;
        break;
      case 's':
        o.config_flags |= ConfiguratorOptions::kRegister;
        break;
      case 'u':
        // Tested before the comparisons below, since strcmp cannot take a null pointer.
        if (!value) {
          o.outcome = ConfiguratorOptions::kUsage;
          return o;
        }
        // Assigned, not or-ed, so only earlier flags are lost: "-r -u stop" gives 32, "-u stop -r"
        // gives 34.
        o.config_flags = ConfiguratorOptions::kUpdate;
        if (!strcmp(value, "reconfig"))
          o.update_option = ConfiguratorOptions::kReconfig;
        else if (!strcmp(value, "stop"))
          o.update_option = ConfiguratorOptions::kStop;
        else if (!strcmp(value, "recycle"))
          o.update_option = ConfiguratorOptions::kRecycle;
        break;
      case 'v':
        o.outcome = ConfiguratorOptions::kVersion;
        return o;
      case 'D': {
        // A further kind needs a row here and a case in CvConfigToShm::displayConfStanza(), which
        // prints nothing for kinds it does not know.
        static const struct {
          const char* word;
          int kind;
        } kinds[] = {{"class", CV_ClassType},
                     {"user", CV_UserType},
                     {"group", CV_GroupType},
                     {"mach_group", CV_MachineGroupType},
                     {"cluster", CV_ClusterType}};
        // Without a match the kind set before stays: "-D user -D other" still prints the user
        // stanzas.
        for (const auto& k : kinds)
          if (value && !strcasecmp(value, k.word)) o.disp_stanza_type = k.kind;
        break;
      }
      default:
        o.outcome = ConfiguratorOptions::kUsageWithLine;
        return o;
    }
  }
  return o;
}
