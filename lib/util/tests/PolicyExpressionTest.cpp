/*
 * Evaluates short policy expressions and checks the three possible answers: true, false and error.
 * Values of names come from a callback, here lookup, which knows three of them. Bad syntax,
 * unknown names, numbers out of range and excessive nesting must end in an error and not in a
 * truth value. Blank text is no error: it gives the answer that the caller passed in for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/PolicyExpression.h"

namespace {

using R = PolicyExpression::Result;

// For an unknown name the result is false and v stays untouched. Big lies close to the largest
// double, about 1.8e308, so that arithmetic on it can overflow.
bool lookup(const std::string& name, double& v) {
  if (name == "LoadAvg") {
    v = 1.5;
    return true;
  }
  if (name == "Cpus") {
    v = 4;
    return true;
  }
  if (name == "Big") {
    v = 1e308;
    return true;
  }
  return false;
}

TEST(PolicyExpressionTest, EvaluatesTheLanguageAndRefusesWhatItCannotEvaluate) {
  struct Case {
    const char* what;
    std::string text;
    // An error wins even where one side already decides, as in T || Nonsense. Overflow counts at
    // each operation: Big * 1.5 is 1.5e308 and still finite, but adding Big gives 2.5e308, which
    // is not.
    R want;
  };
  // The precedence cases fail under the wrong grouping: (T || F) && F would be false, (1 + 2) * 3
  // is 9, and -(Cpus + 4) is -8.
  const Case cases[] = {
      {"true", "TRUE", R::kTrue},
      {"short true in lower case", "t", R::kTrue},
      {"false", "False", R::kFalse},
      {"a number", "2", R::kTrue},
      {"zero", "0.0", R::kFalse},
      {"a comparison with a name", "LoadAvg > 1", R::kTrue},
      {"le and ge", "Cpus <= 4 && Cpus >= 4", R::kTrue},
      {"eq and ne", "Cpus == 4 && Cpus != 3", R::kTrue},
      {"or", "LoadAvg < 1 || Cpus == 4", R::kTrue},
      {"not", "!(Cpus == 4)", R::kFalse},
      {"precedence of && over ||", "T || F && F", R::kTrue},
      {"precedence of * over +", "1 + 2 * 3 == 7", R::kTrue},
      {"unary minus binds tighter than +", "-Cpus + 4 == 0", R::kTrue},
      {"remainder", "7 % 4 == 3", R::kTrue},
      {"an exponent", "1e3 == 1000", R::kTrue},
      {"blanks and tabs", " \t( Cpus\t>  2 )\n", R::kTrue},
      {"an unknown name", "Cpus > 1 && Nonsense", R::kError},
      {"an unknown name in an or that is already true", "T || Nonsense", R::kError},
      {"a trailing operator", "Cpus >", R::kError},
      {"a missing parenthesis", "(Cpus > 1", R::kError},
      {"an extra parenthesis", "Cpus > 1)", R::kError},
      {"a chained comparison", "1 < 2 < 3", R::kError},
      {"a single ampersand", "T & T", R::kError},
      {"shell text", "$(rm -rf /)", R::kError},
      {"a quoted string", "\"x\" == \"x\"", R::kError},
      {"a number glued to a name", "12abc", R::kError},
      {"a lone dot", ".", R::kError},
      {"division by zero", "1 / (Cpus - 4)", R::kError},
      {"remainder by zero", "1 % 0", R::kError},
      {"a huge literal", "1e999 > 1", R::kError},
      {"a long run of digits", std::string(400, '9') + " > 1", R::kError},
      {"an overflowing product", "Big * Big > 1", R::kError},
      {"an overflowing sum", "Big * 1.5 + Big > 1", R::kError},
      {"a control byte", std::string("T\x01", 2), R::kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(PolicyExpression::evaluate(c.text, lookup, R::kFalse, &why), c.want) << why;
    if (c.want == R::kError) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(PolicyExpressionTest, EmptyTextAnswersTheCallersValue) {
  // Both answers are tried, so a fixed one can't pass.
  for (R empty : {R::kTrue, R::kFalse})
    for (const char* text : {"", "   ", "\t\n"})
      EXPECT_EQ(PolicyExpression::evaluate(text, lookup, empty), empty);
}

TEST(PolicyExpressionTest, DeepNestingAndLongTextAreRefusedWithoutExhaustingTheStack) {
  const int limit = PolicyExpression::kMaxDepth;
  struct Case {
    const char* what;
    std::string text;
    R want;
  };
  // One level below the limit must still work, and the refused cases lie one above it. What
  // exactly kMaxDepth levels give is left open here.
  std::string within = std::string(limit - 1, '(') + "T" + std::string(limit - 1, ')');
  std::string deep = std::string(100000, '(') + "T" + std::string(100000, ')');
  // Repeated ! and - count towards the depth just as parentheses do. The overlong text is blanks
  // and a plain T, so its length is the one reason to refuse it.
  const Case cases[] = {
      {"parentheses within the limit", within, R::kTrue},
      {"parentheses past the limit", std::string(limit + 1, '(') + "T" + std::string(limit + 1, ')'),
       R::kError},
      {"nots past the limit", std::string(limit + 1, '!') + "T", R::kError},
      {"minus signs past the limit", std::string(limit + 1, '-') + "1", R::kError},
      {"text past the length limit", std::string(PolicyExpression::kMaxLength + 1, ' ') + "T", R::kError},
      {"very deep nesting", deep, R::kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(PolicyExpression::evaluate(c.text, lookup, R::kFalse, &why), c.want) << why;
  }
}

TEST(PolicyExpressionTest, WithoutALookupEveryNameIsUnknown) {
  // The name is refused, and the kTrue meant for empty text doesn't leak into the answer. TRUE is
  // a word of the language and needs no lookup.
  EXPECT_EQ(PolicyExpression::evaluate("Cpus > 1", nullptr, R::kTrue), R::kError);
  EXPECT_EQ(PolicyExpression::evaluate("TRUE", nullptr, R::kFalse), R::kTrue);
}

}  // namespace
