#include <gio/gdesktopappinfo.h>

#include <sstream>
#include <system_error>

#include "base/product.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/link_handler_cache.h"
#include "platform/desktop/link_handler_entries.h"
#include "platform/desktop/link_launcher.h"
#include "platform/gui/desktop_services.h"

namespace velquist {

namespace fs = std::filesystem;

namespace {

Result<void> register_link_handler(const fs::path& executable) {
  // One handler at a time, the install's first: the desktop reads its entry before ours.
  if (const auto installed = installed_link_entry()) {
    std::error_code ec;
    if (fs::equivalent(installed->program, executable, ec) && !ec) {
      return remove_user_link_handler(installed->users_own ? InstalledDefault::make
                                                           : InstalledDefault::leave);
    }
    // A copy from elsewhere (a build tree) leaves the links to the install, taking away only
    // what a deleted copy left: an entry of ours that would start nothing.
    return remove_stale_user_link_handler();
  }
  auto path = user_link_entry_path();
  if (!path) return fail(path.error());
  // Where no opener could start the program the entry names, the entry is still written for
  // those that can, and the error says which cannot.
  const auto program = link_entry_program(executable);
  auto launch = desktop_launch_lines(program ? *program : executable, "%u");
  if (!launch) return fail(launch.error());
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << kProductName << "\n"
        << "NoDisplay=true\n"
        << *launch
        << "Terminal=false\n"
        << "MimeType=x-scheme-handler/velquist;\n";
  if (auto written = write_desktop_file(*path, entry.str()); !written) return written;

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path->c_str());
  if (info == nullptr) return fail("the desktop entry " + path->string() + " cannot be read back");
  g_object_unref(info);
  // Not GIO's own default setter: it rewrites the whole mimeapps.list at every start, a link in
  // its place replaced by a plain file.
  if (auto made = make_user_link_entry_default(); !made) return made;
  if (!program) return fail(program.error());
  return {};
}

}  // namespace

Result<void> register_url_scheme(const fs::path& executable) {
  auto registered = register_link_handler(executable);
  // The cache is what finds the handler where mimeapps.list was left alone, so it is kept
  // whatever became of the list.
  auto cached = refresh_link_handler_cache();
  if (!registered) return registered;
  return cached;
}

}  // namespace velquist
