// cvsubmit: submits a job command file to the scheduling daemon of this
// machine and prints the job's id.
#include <cstdio>

#include "SubmitCommand.h"

int main(int argc, char** argv) {
  return submitMain(argc, argv, stdout, stderr);
}
