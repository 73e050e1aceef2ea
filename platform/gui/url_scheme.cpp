#include <gio/gdesktopappinfo.h>

#include <sstream>

#include "base/product.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/link_handler_entries.h"
#include "platform/gui/desktop_services.h"

namespace velquist {

Result<void> register_url_scheme(const std::filesystem::path& executable) {
  if (system_entry_opens_links(executable)) return remove_user_link_handler();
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
