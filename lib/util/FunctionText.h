// The signature text that traces print for a member of a template, in the
// form the traced texts take whichever compiler built the program: gcc's,
// the signature with the template parameters by name and then
// "[with A = X; B = Y]". gcc's own __PRETTY_FUNCTION__ is in that form and
// comes back unchanged. From another compiler the signature is head (as gcc
// would write it) and the arguments are read from its text, with
// "{anonymous}" for an unnamed namespace and no blank before '*' or '&'.
// Callers keep the result in a function-local static. Thread-safe.
#pragma once

#include <string>

std::string template_function_text(const char* head, const char* pretty_function);
