/*
 * Cuts each "host:keyword=value" text at its first "=" and the left part at its first ":", then
 * picks a catalogue message by the host and the form of the value. The walk ends at the array's
 * null entry, and a null array prints nothing.
 */
#include "KeywordResults.h"

#include <strings.h>

#include <string>

#include "util/Debug.h"

void print_keyword_results(char** results) {
  for (int i = 0; results && results[i]; ++i) {
    dprintfx(D_FULLDEBUG, "DEBUG - result[%d]: %s.\n", i, results[i]);
    std::string text = results[i];
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string value = text.substr(eq + 1);
    std::string first = text.substr(0, eq);
    // The colon is looked for before the "=" only, so a value such as "a:b" stays whole. Without a
    // colon the whole left part is the host and the key is empty.
    size_t colon = first.find(':');
    std::string host = first.substr(0, colon);
    std::string key = colon == std::string::npos ? "" : first.substr(colon + 1);
    bool is_default = strcasecmp(host.c_str(), "default") == 0;
    if (value == "NULL") {
      if (is_default) {
        dprintfx(D_ALWAYS | D_CATALOG, 62, 14, "No configured default value has been set for %1$s.\n",
                 key.c_str());
      } else {
        dprintfx(D_ALWAYS | D_CATALOG, 62, 15, "No configured value has been set for %1$s on %2$s.\n",
                 key.c_str(), host.c_str());
      }
    } else if (is_default) {
      // Tested before the "#" form, so a default value that begins with "#" is printed as it
      // stands.
      dprintfx(D_ALWAYS | D_CATALOG, 62, 17, "%1$s = %2$s\n", key.c_str(), value.c_str());
    } else if (!value.empty() && value[0] == '#') {
      dprintfx(D_ALWAYS | D_CATALOG, 62, 15, "No configured value has been set for %1$s on %2$s.\n",
               key.c_str(), host.c_str());
      // "#g1#5" has its second mark at 3, which gives group "g1" and value "5". With no second
      // mark, or an empty part, only the message above is printed.
      size_t mark = value.find('#', 1);
      if (mark == std::string::npos) continue;
      std::string group = value.substr(1, mark - 1);
      std::string from = value.substr(mark + 1);
      if (group.empty() || from.empty()) continue;
      if (group == "default") {
        dprintfx(D_ALWAYS | D_CATALOG, 62, 18, "The configured default value: %1$s is used.\n", from.c_str());
      } else {
        dprintfx(D_ALWAYS | D_CATALOG, 62, 20, "The configured value from machine group %1$s %2$s is used.\n",
                 group.c_str(), from.c_str());
      }
    } else {
      dprintfx(D_ALWAYS | D_CATALOG, 62, 16, "%1$s:%2$s = %3$s\n", host.c_str(), key.c_str(), value.c_str());
    }
  }
}
