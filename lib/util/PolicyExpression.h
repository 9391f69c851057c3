// PolicyExpression evaluates the boolean expressions of a machine's run
// policy (START, SUSPEND, CONTINUE, VACATE, KILL) from their configured
// text. The text is only ever read by this small evaluator: it never
// reaches a shell, a program or any other interpreter.
//
// The language: numbers (decimal, with an optional fraction and exponent),
// the truth values T, TRUE, F and FALSE (any letter case), names, which
// the caller's lookup turns into numbers, parentheses, and the operators,
// from the loosest to the tightest binding:
//   ||    &&    == != < <= > >=  (no chains)    + -    * / %    ! - + (unary)
// Every value is a number; a non-zero one is true, and the truth values
// and the comparisons give 1 or 0. Both sides of || and && are evaluated,
// so an unknown name is found wherever it stands.
//
// Failure results: evaluate answers kError, with the reason in *why, for
// a syntax error, an unknown name (the lookup answered false), a division
// by zero, a number or result that is not finite, nesting deeper than
// kMaxDepth or a text longer than kMaxLength. Empty text (blanks only)
// answers the caller's value for an unset expression.
//
// Thread safety: stateless; the lookup is called on the caller's thread.
#pragma once

#include <functional>
#include <string>

class PolicyExpression {
 public:
  enum Result { kFalse = 0, kTrue = 1, kError = -1 };
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxLength = 4096;

  // Answers true and sets value for a name it knows, false otherwise.
  using Lookup = std::function<bool(const std::string& name, double& value)>;

  static Result evaluate(const std::string& text, const Lookup& lookup, Result when_empty,
                         std::string* why = nullptr);
};
