// cvlaunch: the parallel launcher of a parallel step (LaunchCommand.h).
#include <cstdio>

#include "LaunchCommand.h"

int main(int argc, char** argv) {
  return launchMain(argc, argv, stdout, stderr);
}
