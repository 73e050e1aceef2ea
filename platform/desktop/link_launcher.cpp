#include "platform/desktop/link_launcher.h"

#include <string>
#include <system_error>

#include "platform/desktop/app_dirs.h"
#include "platform/desktop/desktop_entry.h"

namespace velquist {
namespace fs = std::filesystem;

namespace {

// Whether an Exec names `program` by its path as written, which xdg-open's own reading of
// the line takes whole.
bool exec_names_as_is(const fs::path& program) {
  const auto word = desktop_exec_argument(program.string());
  return word && *word == program.string();
}

Result<fs::path> launcher_path() {
  auto dir = local_app_dir();
  if (!dir) return fail(dir.error());
  return *dir / "velquist";
}

}  // namespace

Result<fs::path> link_entry_program(const fs::path& executable) {
  if (exec_names_as_is(executable)) {
    if (auto removed = remove_link_launcher(); !removed) return fail(removed.error());
    return executable;
  }
  auto launcher = launcher_path();
  if (!launcher) return fail(launcher.error());
  if (!exec_names_as_is(*launcher)) {
    return fail("xdg-open without a desktop it knows cannot start " + executable.string() +
                ": its path needs quotes in a desktop entry, and so does " + launcher->string());
  }
  std::error_code ec;
  if (fs::is_symlink(*launcher, ec) && fs::read_symlink(*launcher, ec) == executable) {
    return *launcher;
  }
  fs::create_directories(launcher->parent_path(), ec);
  if (ec) return fail("cannot create " + launcher->parent_path().string() + ": " + ec.message());
  // Made beside and renamed over, so the entry never names a missing program meanwhile.
  fs::path made = *launcher;
  made += ".tmp";
  fs::remove(made, ec);
  fs::create_symlink(executable, made, ec);
  if (!ec) fs::rename(made, *launcher, ec);
  if (ec) {
    fs::remove(made);
    return fail("cannot link " + launcher->string() + " to " + executable.string() + ": " +
                ec.message());
  }
  return *launcher;
}

Result<void> remove_link_launcher() {
  auto launcher = launcher_path();
  if (!launcher) return fail(launcher.error());
  std::error_code ec;
  // Only the link this program makes there: anything else at that name is not ours.
  if (!fs::is_symlink(*launcher, ec)) return {};
  fs::remove(*launcher, ec);
  if (ec) return fail("cannot remove " + launcher->string() + ": " + ec.message());
  return {};
}

}  // namespace velquist
