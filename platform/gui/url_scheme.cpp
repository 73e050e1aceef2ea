#include <gio/gdesktopappinfo.h>

#include <sstream>
#include <system_error>

#include "base/product.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/link_handler_entries.h"
#include "platform/gui/desktop_services.h"

namespace velquist {

namespace fs = std::filesystem;

Result<void> register_url_scheme(const fs::path& executable) {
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
  auto launch = desktop_launch_lines(executable, "%u");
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
  return make_user_link_entry_default();
}

}  // namespace velquist
