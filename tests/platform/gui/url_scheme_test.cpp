#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "platform/gui/desktop_services.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;

// xdg-open on a desktop it does not know splits an Exec at blanks whatever its quotes say and
// runs the first word: the entry names a program by a path it can take whole, through a link
// of the user's where the program's own path would need quotes.
TEST(UrlScheme, RegistersAHiddenEntryAsTheUsersDefaultHandler) {
  const fs::path home = std::getenv("HOME");
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  const fs::path entry_path = data / "applications/jp.tennabrook.velquist-url.desktop";
  const fs::path launcher = data / "jp.tennabrook.velquist/velquist";
  // GIO reads back only an entry whose program exists.
  const fs::path bare = home / "src/build/velquist";
  const fs::path spaced = home / "My Games/100%/$x/velquist";
  for (const fs::path& program : {bare, spaced}) {
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/true", program);
  }
  const struct {
    const char* what;
    fs::path program;
    std::string exec;  // the path the Exec and TryExec lines name
    bool launcher;
  } cases[] = {
      {"a path the Exec holds as it is", bare, bare.string(), false},
      {"a path with a space, a % and a $", spaced, launcher.string(), true},
      {"the bare path again: the link goes", bare, bare.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto registered = register_url_scheme(c.program);
    ASSERT_TRUE(registered) << registered.error().full_text();
    const std::string entry = test::file_contents(entry_path);
    EXPECT_TRUE(entry.contains("\nTryExec=" + c.exec + "\nExec=" + c.exec + " %u\n")) << entry;
    EXPECT_TRUE(entry.contains("\nNoDisplay=true\n"));
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/velquist;\n"));
    EXPECT_TRUE(test::file_contents(config / "mimeapps.list")
                    .contains("x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop"));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(launcher, ec), c.launcher ? c.program : fs::path());
  }

  // A data folder whose own path needs quotes holds no launcher xdg-open could run: the entry
  // names the program quoted, for the openers that read quotes, and the error says who cannot.
  // (GLib reads back no entry whose quoted program holds a %: it looks for the "%%".)
  const fs::path spaced_data = home / "my data";
  const fs::path quoted = home / "My Games/$x/velquist";
  fs::create_directories(quoted.parent_path());
  fs::copy_file("/bin/true", quoted);
  ASSERT_EQ(::setenv("XDG_DATA_HOME", spaced_data.c_str(), 1), 0);
  const auto registered = register_url_scheme(quoted);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_FALSE(registered);
  EXPECT_TRUE(registered.error().full_text().contains("xdg-open without a desktop it knows"))
      << registered.error().full_text();
  const std::string entry =
      test::file_contents(spaced_data / "applications/jp.tennabrook.velquist-url.desktop");
  EXPECT_TRUE(entry.contains("\nExec=\"" + home.string() + "/My Games/\\\\$x/velquist\" %u\n"))
      << entry;
  EXPECT_FALSE(fs::exists(fs::symlink_status(spaced_data / "jp.tennabrook.velquist/velquist")));
}

// A package's entry hands the links to this very program: a registration of an earlier start
// is taken back, so nothing of the user's outlives the package.
TEST(UrlScheme, UnderASystemEntryNamingThisProgramNothingPerUserStays) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  const fs::path system = test::make_temp_dir("system");
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", system.c_str(), 1), 0);
  const fs::path program = system / "bin/velquist";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/true", program);
  // The user's own choice for another scheme stays as it is.
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=firefox-esr.desktop\n";
  ASSERT_TRUE(register_url_scheme(program));
  const fs::path user_entry = data / "applications/jp.tennabrook.velquist-url.desktop";
  ASSERT_TRUE(fs::exists(user_entry));

  fs::create_directories(system / "applications");
  std::ofstream(system / "applications/jp.tennabrook.velquist.desktop")
      << "[Desktop Entry]\nType=Application\nName=Velquist\nExec=\"" << program.string()
      << "\" %u\nMimeType=x-scheme-handler/velquist;\n";
  const auto registered = register_url_scheme(program);
  ASSERT_TRUE(registered) << registered.error().full_text();
  EXPECT_FALSE(fs::exists(user_entry));
  const std::string list = test::file_contents(config / "mimeapps.list");
  EXPECT_EQ(list.find("velquist-url"), std::string::npos) << list;
  EXPECT_NE(list.find("x-scheme-handler/https=firefox-esr.desktop\n"), std::string::npos) << list;

  // A copy from elsewhere leaves the links to the package.
  const fs::path tree = system / "build/velquist";
  fs::create_directories(tree.parent_path());
  fs::copy_file("/bin/true", tree);
  ASSERT_TRUE(register_url_scheme(tree));
  EXPECT_FALSE(fs::exists(user_entry));
  EXPECT_EQ(test::file_contents(config / "mimeapps.list"), list);
}

fs::path make_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/true", path, fs::copy_options::overwrite_existing);
  return path;
}

// The user's velquist:// default as mimeapps.list names it first; empty for none.
std::string user_default() {
  const std::string list =
      test::file_contents(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list");
  const std::string key = "\nx-scheme-handler/velquist=";
  const std::size_t at = list.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return list.substr(start, list.find_first_of(";\n", start) - start);
}

// A user's install beside a build tree, as the README has them: whichever copy runs, the links
// stay with the install, and a deleted build tree's entry goes once any copy runs again.
TEST(UrlScheme, OneHandlerWhicheverCopiesRunTheInstalledOneFirst) {
  const fs::path home = std::getenv("HOME");
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path list = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list";
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", test::make_temp_dir("system").c_str(), 1), 0);
  const fs::path installed = home / ".local/bin/velquist";
  const fs::path tree = home / "src/build-release/app/shell/velquist";
  const fs::path other_tree = home / "other/build-release/app/shell/velquist";
  const fs::path url_entry = data / "applications/jp.tennabrook.velquist-url.desktop";
  const std::string ours = "jp.tennabrook.velquist.desktop";
  // What `cmake --install --prefix ~/.local` leaves: the program, its entry, the default line.
  const auto install_entry = [&] {
    make_program(installed);
    std::ofstream(data / "applications" / ours)
        << "[Desktop Entry]\nType=Application\nName=Velquist\nExec=" << installed.string()
        << " %u\nMimeType=x-scheme-handler/velquist;\n";
  };
  const auto install = [&] {
    install_entry();
    std::ofstream(list) << "[Default Applications]\nx-scheme-handler/velquist=" << ours << "\n";
  };
  const auto registers = [](const fs::path& program) {
    const auto registered = register_url_scheme(program);
    EXPECT_TRUE(registered) << registered.error().full_text();
  };

  fs::create_directories(data / "applications");
  install();
  make_program(tree);
  const std::string installed_list = test::file_contents(list);
  for (const auto& [what, program] :
       {std::pair{"the build tree", tree}, {"the install", installed}}) {
    SCOPED_TRACE(what);
    registers(program);
    EXPECT_FALSE(fs::exists(url_entry));
    EXPECT_EQ(test::file_contents(list), installed_list);
  }
  fs::remove(tree);
  registers(installed);
  EXPECT_FALSE(fs::exists(url_entry));
  EXPECT_EQ(test::file_contents(list), installed_list);

  // Without the install the build tree takes the links; deleted, its entry would still take
  // them on a desktop xdg-open does not know, until a copy runs again.
  fs::remove(data / "applications" / ours);
  fs::remove(installed);
  make_program(tree);
  registers(tree);
  EXPECT_EQ(user_default(), "jp.tennabrook.velquist-url.desktop");
  fs::remove(tree);
  install();
  make_program(other_tree);
  registers(other_tree);
  EXPECT_FALSE(fs::exists(url_entry));
  EXPECT_EQ(user_default(), ours);

  // An earlier build tree's registration in place of the install's default (as earlier
  // versions left it): the build tree leaves it, the installed program takes the links back.
  fs::remove(data / "applications" / ours);
  make_program(tree);
  registers(tree);
  install_entry();
  registers(tree);
  EXPECT_TRUE(fs::exists(url_entry));
  EXPECT_EQ(user_default(), "jp.tennabrook.velquist-url.desktop");
  registers(installed);
  EXPECT_FALSE(fs::exists(url_entry));
  EXPECT_EQ(user_default(), ours);
}

// What GLib's openers (gio open, xdg-open under GNOME or XFCE) take as the velquist://
// handler, asked of gio itself in the test's folders; empty for none.
std::string gio_default_handler() {
  FILE* gio = ::popen("gio mime x-scheme-handler/velquist 2>&1", "r");
  if (gio == nullptr) return "";
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, gio)) > 0;) out.append(buffer, n);
  ::pclose(gio);
  const std::string key = "Default application for ";
  if (!out.starts_with(key)) return "";
  const std::size_t end = out.find('\n');
  const std::size_t name = out.rfind(": ", end);
  return out.substr(name + 2, end - name - 2);
}

// The installed program's run with a list it leaves alone: the desktop still finds its entry,
// through the folder's handler cache.
TEST(UrlScheme, GlibFindsTheInstallWhateverShapeTheListHas) {
  const fs::path home = std::getenv("HOME");
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  const fs::path list = config / "mimeapps.list";
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", test::make_temp_dir("system").c_str(), 1), 0);
  const fs::path installed = make_program(home / ".local/bin/velquist");
  const std::string others = "[Default Applications]\nx-scheme-handler/https=firefox-esr.desktop\n";
  const struct {
    const char* what;
    void (*place)(const fs::path& list, const std::string& text);
    bool list_written;
  } cases[] = {
      {"no list", [](const fs::path&, const std::string&) {}, true},
      {"a writable list",
       [](const fs::path& list, const std::string& text) { std::ofstream(list) << text; }, true},
      {"a read-only list",
       [](const fs::path& list, const std::string& text) {
         std::ofstream(list) << text;
         fs::permissions(list, fs::perms::owner_read | fs::perms::group_read);
       },
       false},
      {"a link to a dotfiles folder not there yet",
       [](const fs::path& list, const std::string&) {
         fs::create_symlink("../dotfiles/mimeapps.list", list);
       },
       false},
      {"a list hard-linked with a dotfiles copy",
       [](const fs::path& list, const std::string& text) {
         std::ofstream(list) << text;
         fs::create_directories(list.parent_path().parent_path() / "dotfiles");
         fs::create_hard_link(list, list.parent_path().parent_path() / "dotfiles/mimeapps.list");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config);
    fs::remove_all(data / "applications");
    fs::remove_all(config.parent_path() / "dotfiles");
    fs::create_directories(config);
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications/jp.tennabrook.velquist.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velquist\nExec=" << installed.string()
        << " %u\nMimeType=x-scheme-handler/velquist;\n";
    c.place(list, others);

    const auto registered = register_url_scheme(installed);
    EXPECT_EQ(bool(registered), c.list_written);
    EXPECT_EQ(gio_default_handler(), "jp.tennabrook.velquist.desktop");
  }
}

TEST(UrlScheme, AnUnwritableApplicationsFolderIsAnError) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  fs::create_directories(data);
  std::ofstream(data / "applications") << "a file where the folder belongs";
  EXPECT_FALSE(register_url_scheme("/usr/bin/velquist"));
}

}  // namespace
}  // namespace velquist
