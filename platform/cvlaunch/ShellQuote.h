// shellQuote: a word as /bin/sh reads it back unchanged: in single quotes,
// each embedded ' written as '\''. shellCommand joins quoted words with
// blanks. Pure functions.
#pragma once

#include <string>
#include <vector>

std::string shellQuote(const std::string& word);
std::string shellCommand(const std::vector<std::string>& words);
