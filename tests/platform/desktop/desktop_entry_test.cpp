/*
 * Checks how a program path is written into a desktop entry, and how the autostart entry is
 * enabled, detected and removed. desktop_exec_argument quotes and escapes a path for an Exec line,
 * desktop_launch_lines pairs it with TryExec, and the autostart functions write and read the entry
 * under the environment's XDG_CONFIG_HOME.
 */
#include "platform/desktop/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;

// Quotes only where the rules require them: xdg-open on a desktop it does not know keeps the
// quotes of a quoted program and runs nothing.
TEST(DesktopExecArgument, QuotesOnlyAnArgumentWithAReservedCharacter) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/velquist", "/usr/bin/velquist"},
      {"/home/p/.local/bin/velquist-0.1_x+y=z,@", "/home/p/.local/bin/velquist-0.1_x+y=z,@"},
      {"/opt/100%/v", "/opt/100%%/v"},
      {"/opt/my apps/velquist", R"("/opt/my apps/velquist")"},
      {"/opt/my\tapps/v", R"("/opt/my\tapps/v")"},
      {"/opt/100% sure/v", R"("/opt/100%% sure/v")"},
      {"/opt/$HOME/`id`/v", R"("/opt/\\$HOME/\\`id\\`/v")"},
      {R"(/opt/a"b\c/v)", R"("/opt/a\\"b\\\\c/v")"},
      {"/opt/~/v", R"("/opt/~/v")"},
      {"/opt/a;b&c|d/v", R"("/opt/a;b&c|d/v")"},
      {"/opt/(x)/v*?#", R"("/opt/(x)/v*?#")"},
      {"/opt/it's/<v>", R"("/opt/it's/<v>")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    auto exec = desktop_exec_argument(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  // A newline or carriage return would begin a new key line in the file, so such a path is refused
  // rather than quoted.
  EXPECT_FALSE(desktop_exec_argument("/opt/a\nExec=evil"));
  EXPECT_FALSE(desktop_exec_argument("/opt/a\rExec=evil"));
}

TEST(DesktopLaunchLines, NamesTheProgramForTryExecAsAPlainStringValue) {
  EXPECT_EQ(desktop_launch_lines("/usr/bin/velquist", "%u"),
            "TryExec=/usr/bin/velquist\nExec=/usr/bin/velquist %u\n");
  EXPECT_EQ(desktop_launch_lines(R"(/opt/my apps\$x/velquist)", "--minimized"),
            "TryExec=/opt/my apps\\\\$x/velquist\n"
            R"(Exec="/opt/my apps\\\\\\$x/velquist" --minimized)" "\n");
  EXPECT_FALSE(desktop_launch_lines("/opt/a\nTryExec=/bin/sh", "%u"));
}

TEST(Autostart, EnableWritesTheMinimizedEntryAndDisableRemovesIt) {
  auto path = autostart_entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
                       "jp.tennabrook.velquist.desktop");
  // The environment starts with no entry at the path.
  EXPECT_EQ(autostart_is_enabled(), false);

  ASSERT_TRUE(autostart_enable("/opt/my apps/velquist"));
  EXPECT_EQ(autostart_is_enabled(), true);
  // The entry holds the plain TryExec path and the quoted Exec path with --minimized.
  EXPECT_NE(test::file_contents(*path).find("\nTryExec=/opt/my apps/velquist\n"
                                            "Exec=\"/opt/my apps/velquist\" --minimized\n"),
            std::string::npos);

  ASSERT_TRUE(autostart_disable());
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(autostart_is_enabled(), false);
  // Disabling when there is no entry still succeeds.
  EXPECT_TRUE(autostart_disable());
}

TEST(Autostart, AnEntryThatHidesOrDisablesItselfIsNotEnabled) {
  auto path = autostart_entry_path();
  ASSERT_TRUE(path);
  // Spaces around = do not hide the GNOME key: the entry still counts as disabled.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
    ASSERT_TRUE(write_desktop_file(*path, std::string("[Desktop Entry]\nExec=v\n") + line + "\n"));
    EXPECT_EQ(autostart_is_enabled(), false) << line;
  }
  // The same keys in another group say nothing about the entry.
  ASSERT_TRUE(
      write_desktop_file(*path, "[Desktop Entry]\nExec=v\n[Desktop Action x]\nHidden=true\n"));
  EXPECT_EQ(autostart_is_enabled(), true);
}

// A FIFO where the entry or its temporary file belongs would hold the event loop, and a link
// to /dev/zero would be read for ever: the entry counts as absent, and enabling replaces both.
TEST(Autostart, AnEntryThatIsNoFileHoldsNothing) {
  auto path = autostart_entry_path();
  ASSERT_TRUE(path);
  fs::create_directories(path->parent_path());
  const fs::path temporary = path->string() + ".tmp";
  // The two non-files planted at the entry's path and at its .tmp path.
  const std::function<void(const fs::path&)> plants[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
  };
  for (const auto& plant : plants) {
    plant(*path);
    EXPECT_EQ(autostart_is_enabled(), false);
    fs::remove(*path);
    // Enabling must get past a FIFO or link left at the temporary path, too.
    plant(temporary);
    ASSERT_TRUE(autostart_enable("/usr/bin/velquist"));
    EXPECT_EQ(autostart_is_enabled(), true);
    // symlink_status checks the entry itself, so a link to a regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*path)));
    ASSERT_TRUE(autostart_disable());
  }
}

}  // namespace
}  // namespace velquist
