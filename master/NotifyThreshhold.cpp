/*
 * Builds the low and recovery reports from the bound crossed and the current value, then hands
 * each to logAndMail.
 */
#include "NotifyThreshhold.h"

void NotifyThreshhold::lowAction(const string& msg) {
  string body = msg + "\n" + _name + " has fallen below the specified lower Notify threshhold of " +
                printed(_lower_threshhold) + "\nit is currently at " + printed(_current_value);
  logAndMail(_name + " Low", body);
}

void NotifyThreshhold::highAction(const string& msg) {
  string body = msg + "\n" + _name + " has recovered and is now above specified upper Notify threshhold of " +
                printed(_upper_threshhold) + "\nit is currently at " + printed(_current_value);
  // The subject is fixed, so only the body says which _name recovered.
  logAndMail("Filesystem Space recovered", body);
}
