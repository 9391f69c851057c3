/*
 * Turns a crossed bound into one message and a set of switches: both actions build their opening
 * text and hand it to act, which adds a line per set flag, then logs and mails the result.
 */
#include "SuspendThreshhold.h"

#include "FileSystemActions.h"

void SuspendThreshhold::lowAction(const string& msg) {
  string body = msg + "\n" + _name + " has fallen below the specified lower Suspend threshhold of " +
                printed(_lower_threshhold) + "\nit is currently at " + printed(_current_value);
  act(0, "Corvane suspended", body);
}

void SuspendThreshhold::highAction(const string& msg) {
  string body = msg + "\n" + _name + " has risen above the upper Suspend threshhold of " +
                printed(_upper_threshhold) + "\nit is currently at " + printed(_current_value);
  act(1, "Corvane resumed", body);
}

void SuspendThreshhold::act(int on, const string& subject, const string& text) {
  string body = text;
  // With _logs and _schedd set and on 0, the body gains the stopped logs line, then the drained
  // Schedd line.
  if (_logs) body += on ? "\nCorvane logs are being resumed" : "\nCorvane logs are being stopped";
  if (_savelogs) body += on ? "\nCorvane savelogs are being resumed" : "\nCorvane savelogs are being stopped";
  if (_schedd) {
    body += on ? "\nSchedd is being resumed" : "\nSchedd is being drained";
    // Without a master the line above still goes into the body, but no order is sent.
    if (_master) on ? _master->sendResumeCommand(1) : _master->sendDrainCommand(1);
  }
  if (_startd) {
    body += on ? "\nStartd is being resumed" : "\nStartd is being drained";
    if (_master) on ? _master->sendResumeCommand(4) : _master->sendDrainCommand(4);
  }
  if (_history) body += on ? "\nAccounting is being turned on" : "\nAccounting is being turned off";
  if (_reservation_history)
    body +=
        on ? "\nReservation accounting is being turned on" : "\nReservation accounting is being turned off";
  // Comes before the switches below, so a suspension's text is logged before enableLogs(0) is
  // called.
  logAndMail(subject, body);
  if (!_master) return;
  if (_logs) _master->enableLogs(on);
  if (_savelogs) _master->enableSavelogs(on);
  if (_history) _master->enableAccounting(on);
  if (_reservation_history) _master->enableReservationAccounting(on);
}
