#include "platform/desktop/process_list.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velquist {
namespace {

namespace fs = std::filesystem;

std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_pid(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> running_process_names(const fs::path& proc) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!is_pid(it->path().filename().string())) continue;
    std::string comm = read_small_file(it->path() / "comm");
    if (comm.ends_with('\n')) comm.pop_back();
    if (!comm.empty()) names.push_back(std::move(comm));

    const std::string cmdline = read_small_file(it->path() / "cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    const std::size_t slash = argv0.find_last_of("/\\");
    std::string base = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    if (!base.empty()) names.push_back(std::move(base));
  }
  return names;
}

}  // namespace velquist
