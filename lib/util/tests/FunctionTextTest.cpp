/*
 * Checks template_function_text, which joins a function's head with the template arguments in a
 * compiler's __PRETTY_FUNCTION__ text, so that gcc and clang builds give the same result. A table
 * feeds it both forms, and FunctionTextHolder applies it to the text of the compiler in use.
 */
#include <gtest/gtest.h>

#include "util/FunctionText.h"

// Outside the unnamed namespace, so that both compilers name it alike.
template <class Object>
struct FunctionTextHolder {
  static const char* text() {
    // Each Object has its own static, built on the first call, so the returned pointer stays valid
    // after the function returns.
    static const std::string t =
        template_function_text("static const char* FunctionTextHolder<Object>::text()", __PRETTY_FUNCTION__);
    return t.c_str();
  }
};

namespace {

// Its place in the unnamed namespace makes the compiler's text contain the part that has to become
// {anonymous}.
struct Named {};

TEST(FunctionTextTest, TemplateTextsTakeGccsFormFromEitherCompiler) {
  // The brackets gain "with", semicolons part the arguments, and blanks before * and & go. The
  // comma inside Map<int, char &> belongs to one argument and must stay.
  struct Case {
    const char* what;
    const char* head;
    const char* pretty;
    const char* want;
  } cases[] = {
      {"gcc's own text is kept", "int ContextList<Object>::insert(CV_Specification, Element*)",
       "int ContextList<Object>::insert(CV_Specification, Element*) [with Object = {anonymous}::Item; "
       "CV_Specification = int]",
       "int ContextList<Object>::insert(CV_Specification, Element*) [with Object = {anonymous}::Item; "
       "CV_Specification = int]"},
      {"clang's arguments in gcc's spelling", "int ContextList<Object>::encode(CvStream&)",
       "virtual int ContextList<(anonymous namespace)::Item>::encode(CvStream &) [Object = (anonymous "
       "namespace)::Item]",
       "int ContextList<Object>::encode(CvStream&) [with Object = {anonymous}::Item]"},
      {"several arguments, one a template", "void Two<A, B>::f(A*, const B&)",
       "void Two<(anonymous namespace)::Item, ContextList<(anonymous namespace)::Item>>::f(A *, const B &) "
       "[A = (anonymous namespace)::Item *, B = Map<int, char &>]",
       "void Two<A, B>::f(A*, const B&) [with A = {anonymous}::Item*; B = Map<int, char&>]"},
      {"no arguments in the text", "void f()", "void f()", "void f()"},
      {"no text at all", "void f()", nullptr, "void f()"},
  };
  for (const auto& c : cases) EXPECT_EQ(template_function_text(c.head, c.pretty), c.want) << c.what;
  EXPECT_STREQ(FunctionTextHolder<Named>::text(),
               "static const char* FunctionTextHolder<Object>::text() [with Object = {anonymous}::Named]")
      << "this compiler's own text";
}

}  // namespace
