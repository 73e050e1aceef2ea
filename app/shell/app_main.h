#pragma once

namespace velquist {

// The whole program: returns the process's exit code.
int app_main(int argc, char** argv);

}  // namespace velquist
