#include "platform/desktop/link_handler_entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/desktop/desktop_entry.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;

fs::path make_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/true", path);
  return path;
}

std::string entry_text(const fs::path& program, const std::string& mime_types) {
  return "[Desktop Entry]\nType=Application\nName=Velquist\nExec=" +
         *desktop_exec_argument(program.string()) + " %u\n" + mime_types +
         "\n[Desktop Action quit]\nExec=" + *desktop_exec_argument(program.string()) + " --quit\n";
}

TEST(SystemEntryOpensLinks, OnlyTheFirstSystemEntryNamingThisProgramWithTheSchemeCounts) {
  const fs::path root = test::make_temp_dir("system");
  const fs::path program = make_program(root / "usr/bin/velquist");
  const fs::path other = make_program(root / "opt/velquist/velquist");
  fs::create_directories(root / "bin");
  fs::create_symlink(program, root / "bin/velquist");
  const std::string scheme = "MimeType=x-scheme-handler/velquist;";
  // Two system data folders, searched in this order.
  const fs::path first = root / "first";
  const fs::path second = root / "second";
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", (first.string() + ":" + second.string()).c_str(), 1), 0);

  const struct {
    const char* what;
    std::string first_entry;   // empty: none
    std::string second_entry;  // empty: none
    bool opens;
  } cases[] = {
      {"no system entry", "", "", false},
      {"the entry names this program", entry_text(program, scheme), "", true},
      {"the entry names it through a link", entry_text(root / "bin/velquist", scheme), "", true},
      {"the entry names another program", entry_text(other, scheme), "", false},
      {"the entry lacks the scheme", entry_text(program, "MimeType=text/plain;"), "", false},
      {"the scheme among others",
       entry_text(program, "MimeType=text/plain; x-scheme-handler/velquist ;"), "", true},
      {"only the later folder has one", "", entry_text(program, scheme), true},
      {"the earlier entry hides this program's", entry_text(other, scheme),
       entry_text(program, scheme), false},
      {"a bare program name",
       "[Desktop Entry]\nExec=velquist %u\nMimeType=x-scheme-handler/velquist;\n", "", false},
      {"the Exec only in an action",
       "[Desktop Entry]\nMimeType=x-scheme-handler/velquist;\n[Desktop Action a]\nExec=" +
           program.string() + "\n",
       "", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(first);
    fs::remove_all(second);
    const std::pair<fs::path, std::string> entries[] = {{first, c.first_entry},
                                                        {second, c.second_entry}};
    for (const auto& [dir, text] : entries) {
      if (text.empty()) continue;
      ASSERT_TRUE(write_desktop_file(dir / "applications/jp.tennabrook.velquist.desktop", text));
    }
    EXPECT_EQ(system_entry_opens_links(program), c.opens) << c.what;
  }
}

// A user's own install into ~/.local: its entry is read before the system's.
TEST(SystemEntryOpensLinks, TheUsersOwnInstalledEntryComesFirst) {
  const fs::path root = test::make_temp_dir("system");
  const fs::path program = make_program(root / "home/.local/bin/velquist");
  const fs::path other = make_program(root / "usr/bin/velquist");
  const std::string scheme = "MimeType=x-scheme-handler/velquist;";
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", (root / "usr/share").c_str(), 1), 0);
  const fs::path user_entry =
      fs::path(std::getenv("XDG_DATA_HOME")) / "applications/jp.tennabrook.velquist.desktop";
  const fs::path system_entry = root / "usr/share/applications/jp.tennabrook.velquist.desktop";

  ASSERT_TRUE(write_desktop_file(user_entry, entry_text(program, scheme)));
  EXPECT_TRUE(system_entry_opens_links(program));
  ASSERT_TRUE(write_desktop_file(system_entry, entry_text(program, scheme)));
  ASSERT_TRUE(write_desktop_file(user_entry, entry_text(other, scheme)));
  EXPECT_FALSE(system_entry_opens_links(program));
  fs::remove(user_entry);
  EXPECT_TRUE(system_entry_opens_links(program));
}

TEST(RemoveUserLinkHandler, RemovesTheEntryAndOnlyTheProgramsOwnAssociations) {
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  const auto entry = user_link_entry_path();
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, fs::path(std::getenv("XDG_DATA_HOME")) /
                        "applications/jp.tennabrook.velquist-url.desktop");

  const struct {
    const char* what;
    const char* before;
    const char* after;
  } cases[] = {
      {"the program's default and association go, the user's lines stay",
       "[Default Applications]\n"
       "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n"
       "text/html=firefox-esr.desktop\n"
       "\n"
       "[Added Associations]\n"
       "x-scheme-handler/velquist = other.desktop;jp.tennabrook.velquist-url.desktop;\n"
       "x-scheme-handler/https=firefox-esr.desktop;\n"
       "\n"
       "[Removed Associations]\n"
       "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;\n",
       "[Default Applications]\n"
       "text/html=firefox-esr.desktop\n"
       "\n"
       "[Added Associations]\n"
       "x-scheme-handler/velquist=other.desktop;\n"
       "x-scheme-handler/https=firefox-esr.desktop;\n"
       "\n"
       "[Removed Associations]\n"
       "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;\n"},
      {"a handler of the user's own choice stays",
       "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist.desktop\n",
       "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist.desktop\n"},
      {"another scheme naming the entry is not the program's",
       "[Default Applications]\nx-scheme-handler/velquist2=jp.tennabrook.velquist-url.desktop",
       "[Default Applications]\nx-scheme-handler/velquist2=jp.tennabrook.velquist-url.desktop"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_desktop_file(*entry, "[Desktop Entry]\n"));
    ASSERT_TRUE(write_desktop_file(config / "mimeapps.list", c.before));
    ASSERT_TRUE(remove_user_link_handler()) << c.what;
    EXPECT_FALSE(fs::exists(*entry)) << c.what;
    EXPECT_EQ(test::file_contents(config / "mimeapps.list"), c.after) << c.what;
  }

  // Nothing registered: nothing to do, and nothing made.
  fs::remove(config / "mimeapps.list");
  EXPECT_TRUE(remove_user_link_handler());
  EXPECT_FALSE(fs::exists(config / "mimeapps.list"));
}

}  // namespace
}  // namespace velquist
