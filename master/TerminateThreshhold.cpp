/*
 * Ends the master when the watched value falls too low, reporting first and shutting down last.
 */
#include "TerminateThreshhold.h"

#include "FileSystemActions.h"
#include "util/Debug.h"

void TerminateThreshhold::lowAction(const string& msg) {
  string body = "Corvane is being terminated because " + msg + "\n" + _name +
                " has fallen below the specified lower Terminate threshhold of " +
                printed(_lower_threshhold) + "\nit is currently at " + printed(_current_value);
  // The line must reach the log even while the logs are stopped.
  int was = _master ? _master->enableLogs(1) : 1;
  dprintfx(D_ALWAYS, "%s\n", body.c_str());
  // Puts back what the earlier call answered, so the log switch is changed for this line only.
  if (_master) _master->enableLogs(was);
  tellAdministrator("Corvane terminated", body);
  if (_master) _master->sigShutdown(0);
}
