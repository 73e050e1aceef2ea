/*
 * Sets up and tears down a per-process temporary home and provides small file and environment
 * helpers for tests. TempHome creates a unique folder with mkdtemp, then creates each XDG folder
 * inside it with owner-only permissions. It exports each folder's path, overriding any existing
 * value, and its destructor removes the whole tree, ignoring errors.
 */
#include "tests/support/temp_home.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace velquist::test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velquist-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
  const std::pair<const char*, const char*> dirs[] = {
      {"HOME", "home"},          {"XDG_CONFIG_HOME", "home/.config"},
      {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_CACHE_HOME", "home/.cache"},
      {"XDG_RUNTIME_DIR", "run"}};
  for (const auto& [variable, relative] : dirs) {
    const std::filesystem::path dir = root_ / relative;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    ::setenv(variable, dir.c_str(), 1);
  }
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path make_temp_dir(const char* prefix) {
  const char* home = std::getenv("HOME");
  // Builds the folder under HOME, which TempHome points into its own folder, so the new folder is
  // removed with it; without HOME it falls back to /tmp.
  std::string pattern = std::string(home != nullptr ? home : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string file_contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velquist::test
