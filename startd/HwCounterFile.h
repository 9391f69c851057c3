// HwCounterFile reads the file that the hardware-counter program writes
// when the starter it ran has ended: one line per counter, holding the
// counter's name followed by " STAT", its fields separated by "|"; the
// third field (the text between the second and the third "|", the first
// field being the text before the first "|") is the counter's value.
//
// The file is read as text here; nothing of it is ever handed to a shell
// or a program. Lines longer than kMaxLine are not looked at.
// Stateless; any thread.
#pragma once

#include "util/String.h"

class HwCounterFile {
 public:
  static constexpr size_t kMaxLine = 4096;
  enum Result { OK = 0, NO_FILE = -1, NO_COUNTER = -2, NO_FIELD = -3 };

  // The value field of the first " STAT" line of counter (blanks around it
  // trimmed) into text; text is unchanged unless the answer is OK.
  static Result field(const string& path, const char* counter, string& text);
  // Whether text is a decimal number with an optional exponent
  // ([+-]digits[.digits][(e|E)[+-]digits], at least one digit before the
  // exponent).
  static bool isNumber(const char* text);
};
