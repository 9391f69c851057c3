/*
 * Writes one syslog line, the id as eight hex digits.
 */
#include "ErrorLog.h"

#include <syslog.h>

void error_log(unsigned id, const string& text) {
  syslog(LOG_DAEMON | LOG_ERR, "Corva_master[%08X]: %s", id, text.c_str());
}
