// The main of every unit-test program. The test resolver is installed before
// anything else runs, the listing of the tests included, so that no unit test
// reaches the machine's resolver.
#include <gtest/gtest.h>

#include "net/testing/TestResolver.h"

int main(int argc, char** argv) {
  NameResolver::install(&TestResolver::get());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
