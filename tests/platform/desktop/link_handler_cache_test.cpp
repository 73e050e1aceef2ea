/*
 * Checks how refresh_link_handler_cache keeps the mimeinfo.cache in the user's applications
 * folder. Its x-scheme-handler/velquist line must name the program's entries that exist there and
 * declare the scheme, ahead of any other handler. Other lines and the line endings stay as they
 * were, and a cache that already names the right entries, in any order, is not rewritten.
 */
#include "platform/desktop/link_handler_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop/desktop_entry.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;

// The velquist:// line names the program's entries of the user's folder as they are there;
// whatever else the cache holds stays, and a cache that says so already is not written.
TEST(RefreshLinkHandlerCache, NamesTheProgramsEntriesOfTheFolderAndKeepsTheRest) {
  const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
  const fs::path cache = folder / "mimeinfo.cache";
  const std::string installed = "jp.tennabrook.velquist.desktop";
  const std::string url = "jp.tennabrook.velquist-url.desktop";
  // An entry that declares the scheme, among other types.
  const std::string takes =
      "[Desktop Entry]\nType=Application\nName=V\nExec=/bin/true %u\n"
      "MimeType=text/plain;x-scheme-handler/velquist;\n";
  // An entry of the program that does not declare the scheme.
  const std::string other_types =
      "[Desktop Entry]\nType=Application\nName=V\nExec=/bin/true\n"
      "MimeType=text/plain;\n";
  const std::string others = "[MIME Cache]\ntext/plain=editor.desktop;\n";

  const struct {
    const char* what;
    std::string installed_entry;        // empty: none
    std::string url_entry;              // empty: none
    std::optional<std::string> before;  // none: no cache
    std::optional<std::string> after;   // none: no cache
  } cases[] = {
      {"no cache, the install's entry", takes, "", std::nullopt,
       "[MIME Cache]\nx-scheme-handler/velquist=" + installed + ";\n"},
      {"no cache, nothing of ours", "", "", std::nullopt, std::nullopt},
      {"no cache, an entry of ours without the scheme", other_types, "", std::nullopt,
       std::nullopt},
      {"other types kept, the line added at the top", takes, "", others,
       "[MIME Cache]\nx-scheme-handler/velquist=" + installed + ";\ntext/plain=editor.desktop;\n"},
      {"another handler stays after ours", takes, takes,
       "[MIME Cache]\r\nx-scheme-handler/velquist=other.desktop;\r\n",
       "[MIME Cache]\r\nx-scheme-handler/velquist=" + installed + ";" + url +
           ";other.desktop;\r\n"},
      {"a removed entry taken out, another handler kept", "", "",
       "[MIME Cache]\nx-scheme-handler/velquist=" + installed + ";other.desktop;\n",
       "[MIME Cache]\nx-scheme-handler/velquist=other.desktop;\n"},
      {"the line of removed entries dropped", "", "",
       "[MIME Cache]\nx-scheme-handler/velquist=" + installed + ";" + url + ";\n" +
           "text/plain=editor.desktop;\n",
       "[MIME Cache]\ntext/plain=editor.desktop;\n"},
      {"the per-user entry gone, the install's left", takes, "",
       "[MIME Cache]\nx-scheme-handler/velquist=" + url + ";" + installed + ";\n",
       "[MIME Cache]\nx-scheme-handler/velquist=" + installed + ";\n"},
      {"said already, in another order", takes, takes,
       "[MIME Cache]\nx-scheme-handler/velquist=" + url + ";other.desktop;" + installed + ";\n",
       "[MIME Cache]\nx-scheme-handler/velquist=" + url + ";other.desktop;" + installed + ";\n"},
  };
  // Each case starts from an empty folder, so no entry or cache carries over from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!c.installed_entry.empty()) {
      ASSERT_TRUE(write_desktop_file(folder / installed, c.installed_entry));
    }
    if (!c.url_entry.empty()) {
      ASSERT_TRUE(write_desktop_file(folder / url, c.url_entry));
    }
    if (c.before) {
      ASSERT_TRUE(write_desktop_file(cache, *c.before));
    }
    // Taken even when there is no cache yet; its inode is compared only in cases where an existing
    // cache is expected to stay as it was.
    struct stat before {};
    ::stat(cache.c_str(), &before);

    const auto refreshed = refresh_link_handler_cache();
    EXPECT_TRUE(refreshed) << refreshed.error().full_text();
    // No cache is created when no entry of the program declares the scheme.
    ASSERT_EQ(fs::exists(cache), c.after.has_value());
    if (!c.after) continue;
    EXPECT_EQ(test::file_contents(cache), *c.after);
    struct stat after {};
    ASSERT_EQ(::stat(cache.c_str(), &after), 0);
    // The written cache has mode 0644.
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    if (c.before == c.after) {
      // An unchanged cache keeps its inode, so the file was not replaced by a new one.
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

}  // namespace
}  // namespace velquist
