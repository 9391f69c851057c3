// cvjobctl: sends one job control order for the named jobs or steps and
// prints the answers.
#include <cstdio>

#include "JobControlCommand.h"

int main(int argc, char** argv) {
  return jobControlMain(argc, argv, stdout, stderr);
}
