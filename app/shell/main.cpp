/*
 * Hands the process arguments to velquist::app_main and returns its exit code.
 */
#include "app/shell/app_main.h"

int main(int argc, char** argv) { return velquist::app_main(argc, argv); }
