// The main of every test executable. ctest runs each test in a process of its own; this main
// gives that process a fresh temporary HOME and XDG folders, so no test touches the real
// user's files, and removes them afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velquist::test::TempHome home;
  return RUN_ALL_TESTS();
}
