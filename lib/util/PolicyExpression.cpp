/*
 * Computes an expression's value in one left-to-right pass, building no tree. evaluate settles
 * blank and overlong text itself, then a Reader descends through one method per binding level,
 * from orExpr to primary, which returns to orExpr for a parenthesis. Each level leaves its value
 * in out and answers false on failure, which its callers pass straight up. They share the position
 * at_ and why_, the reason for the first failure.
 */
#include "util/PolicyExpression.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A recursive-descent reader that evaluates as it reads.
class Reader {
 public:
  // Keeps references only, so text and lookup must outlive the Reader.
  Reader(const std::string& text, const PolicyExpression::Lookup& lookup) : t_(text), lookup_(lookup) {}

  bool run(double& out) {
    if (!orExpr(out)) return false;
    blanks();
    // Whatever no level could use ends up here: 1 < 2 < 3 fails at the second <.
    if (at_ < t_.size()) return fail("unexpected \"" + t_.substr(at_, 16) + "\"");
    return true;
  }
  const std::string& why() const { return why_; }

 private:
  bool fail(const std::string& why) {
    if (why_.empty()) why_ = why + " at offset " + std::to_string(at_);
    return false;
  }
  void blanks() {
    while (at_ < t_.size() && isspace(static_cast<unsigned char>(t_[at_]))) ++at_;
  }
  // Takes op when it is next (and, for a one-character op, not the start
  // of a longer one given in not_before).
  bool take(const char* op, const char* not_before = "") {
    blanks();
    size_t n = strlen(op);
    if (t_.compare(at_, n, op) != 0) return false;
    // strchr also finds the terminating NUL, so a NUL byte in the text is ruled out separately.
    if (n == 1 && at_ + 1 < t_.size() && strchr(not_before, t_[at_ + 1]) && t_[at_ + 1]) return false;
    at_ += n;
    return true;
  }
  bool finite(double v, double& out) {
    if (!std::isfinite(v)) return fail("result out of range");
    out = v;
    return true;
  }

  bool orExpr(double& out) {
    if (!andExpr(out)) return false;
    while (take("||")) {
      double r;
      if (!andExpr(r)) return false;
      // The right side has already been evaluated, so 1 || 1/0 fails rather than giving 1.
      out = (out != 0 || r != 0) ? 1 : 0;
    }
    return true;
  }
  bool andExpr(double& out) {
    if (!compare(out)) return false;
    while (take("&&")) {
      double r;
      if (!compare(r)) return false;
      out = (out != 0 && r != 0) ? 1 : 0;
    }
    return true;
  }
  bool compare(double& out) {
    if (!sum(out)) return false;
    // Longer operators are tried first, so <= is not read as < and a stray =.
    static const char* const ops[] = {"==", "!=", "<=", ">=", "<", ">"};
    for (const char* op : ops) {
      if (!take(op, "=")) continue;
      double r;
      if (!sum(r)) return false;
      std::string o(op);
      // Doubles are compared exactly: 0.1 + 0.2 == 0.3 gives 0.
      bool v = o == "=="   ? out == r
               : o == "!=" ? out != r
               : o == "<=" ? out <= r
               : o == ">=" ? out >= r
               : o == "<"  ? out < r
                           : out > r;
      out = v ? 1 : 0;
      return true;
    }
    return true;
  }
  bool sum(double& out) {
    if (!product(out)) return false;
    // Folding each operand into out groups from the left: 10 - 4 - 3 is 6 - 3 = 3.
    for (;;) {
      bool plus = take("+");
      if (!plus && !take("-")) return true;
      double r;
      if (!product(r) || !finite(plus ? out + r : out - r, out)) return false;
    }
  }
  bool product(double& out) {
    if (!unary(out)) return false;
    for (;;) {
      char op = take("*") ? '*' : take("/") ? '/' : take("%") ? '%' : 0;
      if (!op) return true;
      double r;
      if (!unary(r)) return false;
      if (op != '*' && r == 0) return fail("division by zero");
      // fmod keeps the sign of the left operand: -7 % 3 is -1.
      double v = op == '*' ? out * r : op == '/' ? out / r : std::fmod(out, r);
      if (!finite(v, out)) return false;
    }
  }
  bool unary(double& out) {
    // Parentheses come back through here too, so this counter bounds the whole recursion: each
    // prefix operator or parenthesis costs a level, and 63 parentheses around a number just fit.
    if (++depth_ > PolicyExpression::kMaxDepth) return fail("expression nested too deeply");
    bool ok;
    if (take("!", "=")) {
      ok = unary(out);
      if (ok) out = out == 0 ? 1 : 0;
    } else if (take("-")) {
      ok = unary(out);
      if (ok) out = -out;
    } else if (take("+")) {
      ok = unary(out);
    } else {
      ok = primary(out);
    }
    --depth_;
    return ok;
  }
  bool primary(double& out) {
    blanks();
    if (at_ >= t_.size()) return fail("expression ends early");
    char c = t_[at_];
    if (c == '(') {
      ++at_;
      if (!orExpr(out)) return false;
      if (!take(")")) return fail("\")\" expected");
      return true;
    }
    if (isdigit(static_cast<unsigned char>(c)) || c == '.') return number(out);
    if (isalpha(static_cast<unsigned char>(c)) || c == '_') return name(out);
    return fail(std::string("unexpected \"") + c + "\"");
  }
  bool number(double& out) {
    size_t start = at_;
    while (at_ < t_.size() && isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
    if (at_ < t_.size() && t_[at_] == '.') {
      ++at_;
      while (at_ < t_.size() && isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
    }
    if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
      size_t e = at_ + 1;
      if (e < t_.size() && (t_[e] == '+' || t_[e] == '-')) ++e;
      // An exponent needs a digit: in 2e+ the e stays unread and the check below answers "bad
      // number".
      if (e < t_.size() && isdigit(static_cast<unsigned char>(t_[e]))) {
        at_ = e;
        while (at_ < t_.size() && isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
      }
    }
    std::string text = t_.substr(start, at_ - start);
    if (text == ".") return fail("bad number");
    // Refuses 10MB or 0x10 instead of stopping after the leading digits.
    if (at_ < t_.size() && (isalnum(static_cast<unsigned char>(t_[at_])) || t_[at_] == '_'))
      return fail("bad number");
    double v = strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return fail("number out of range");
    out = v;
    return true;
  }
  bool name(double& out) {
    size_t start = at_;
    while (at_ < t_.size() && (isalnum(static_cast<unsigned char>(t_[at_])) || t_[at_] == '_')) ++at_;
    std::string n = t_.substr(start, at_ - start);
    // The truth values come before the lookup, which is never asked for t or False.
    if (!strcasecmp(n.c_str(), "T") || !strcasecmp(n.c_str(), "TRUE")) {
      out = 1;
      return true;
    }
    if (!strcasecmp(n.c_str(), "F") || !strcasecmp(n.c_str(), "FALSE")) {
      out = 0;
      return true;
    }
    double v = 0;
    if (!lookup_ || !lookup_(n, v)) {
      // Back to the name's start, so that the reported offset points at it.
      at_ = start;
      return fail("unknown name \"" + n.substr(0, 64) + "\"");
    }
    return finite(v, out);
  }

  const std::string& t_;
  const PolicyExpression::Lookup& lookup_;
  size_t at_ = 0;
  int depth_ = 0;
  std::string why_;
};

}  // namespace

PolicyExpression::Result PolicyExpression::evaluate(const std::string& text, const Lookup& lookup,
                                                    Result when_empty, std::string* why) {
  size_t first = text.find_first_not_of(" \t\r\n");
  // Decided before the length check, so blanks beyond kMaxLength still count as unset.
  if (first == std::string::npos) return when_empty;
  if (text.size() > kMaxLength) {
    if (why) *why = "expression longer than " + std::to_string(kMaxLength) + " characters";
    return kError;
  }
  Reader r(text, lookup);
  double v = 0;
  if (!r.run(v)) {
    if (why) *why = r.why();
    return kError;
  }
  return v != 0 ? kTrue : kFalse;
}
