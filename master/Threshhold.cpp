/*
 * Watches a value against two bounds and fires the low and high actions in turn, with _direction
 * naming the one that is armed.
 */
#include "Threshhold.h"

#include "FileSystemActions.h"
#include "util/Debug.h"
#include "util/ScaledNumber.h"

Threshhold::Threshhold(const char* name, const char* unit, int64_t lower, int64_t upper,
                       FileSystemActions* master)
    : _name(name),
      _unit(unit),
      _lower_threshhold(lower),
      _upper_threshhold(upper),
      _master(master),
      // A lower bound of INT64_MAX cannot be exceeded by one: the previous
      // value then stays at the bound, which still arms the first check.
      _prev_value(lower == INT64_MAX ? lower : lower + 1) {}

void Threshhold::check(int64_t value, const string& msg) {
  _current_value = value;
  // With bounds 100 and 200, a first check of 90 fires, since the previous value starts at 101; a
  // value of exactly 100 does not.
  if (_direction == GOING_DOWN && _prev_value >= _lower_threshhold && value < _lower_threshhold) {
    lowAction(msg);
    _direction = GOING_UP;
  }
  if (_direction == GOING_UP && _prev_value <= _upper_threshhold && value > _upper_threshhold) {
    highAction(msg);
    _direction = GOING_DOWN;
  }
  // Updated last, because both tests need the value of the check before.
  _prev_value = value;
}

void Threshhold::tellAdministrator(const string& subject, const string& body) {
  // Without a master the mail is dropped, while logAndMail still writes its log line.
  if (_master) _master->mail_to_admin(subject, body, 0);
}

string Threshhold::printed(int64_t value) const {
  return ScaledNumber(value, _unit.c_str()).format(ScaledNumber::DECIMAL);
}

void Threshhold::logAndMail(const string& subject, const string& body) {
  dprintfx(D_ALWAYS, "%s\n", body.c_str());
  tellAdministrator(subject, body);
}
