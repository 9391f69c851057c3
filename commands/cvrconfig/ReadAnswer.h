// read_answer reads a y/n answer from in: the first character of a line,
// the rest of the line discarded ("yes" reads as "y"); any other answer
// prints "Enter y or n: " and reads the next line. Answers 'y' or 'n' (case
// folded). The end of the input answers 'n', so a command whose input ends
// changes nothing and never asks forever. Thread safety: none needed.
#pragma once

#include <cstdio>

char read_answer(FILE* in);
