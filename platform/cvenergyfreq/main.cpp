// cvenergyfreq: the cluster's external frequency program for the tests.
//
//   cvenergyfreq [-t <tag file>] [<frequency>]
//
// Writes the value of CVENERGYTAGINFO, byte for byte and without a newline,
// to the tag file when one is named (an empty file when the variable is not
// set), then prints the frequency and a newline; with no frequency it
// prints nothing. Exit status 0, 2 for a bad command line, 1 when the tag
// file cannot be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* tag_file = nullptr;
  int i = 1;
  if (i < argc && strcmp(argv[i], "-t") == 0) {
    if (i + 1 >= argc) {
      fprintf(stderr, "usage: cvenergyfreq [-t <tag file>] [<frequency>]\n");
      return 2;
    }
    tag_file = argv[i + 1];
    i += 2;
  }
  if (tag_file) {
    FILE* f = fopen(tag_file, "w");
    if (!f) return 1;
    const char* tag = getenv("CVENERGYTAGINFO");
    if (tag) fputs(tag, f);
    if (fclose(f) != 0) return 1;
  }
  if (i < argc) printf("%s\n", argv[i]);
  return 0;
}
