/*
 * Asks line by line until an answer is usable, flushing stdout first so that a prompt without a
 * line break shows.
 */
#include "ReadAnswer.h"

#include <cctype>

#include "util/Debug.h"

char read_answer(FILE* in) {
  for (;;) {
    fflush(stdout);
    int c = fgetc(in);
    // Starting from c keeps an empty line from swallowing the next one.
    int rest = c;
    while (rest != EOF && rest != '\n') rest = fgetc(in);
    if (c == EOF) return 'n';
    c = tolower(c);
    if (c == 'y' || c == 'n') return static_cast<char>(c);
    if (rest == EOF) return 'n';
    dprintfx(D_ALWAYS | D_CATALOG, 62, 9, "Enter y or n: ");
  }
}
