#include <gtest/gtest.h>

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

TEST(UrlScheme, RegistersAHiddenEntryAsTheUsersDefaultHandler) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  // GIO reads back only an entry whose program exists.
  const fs::path program = fs::path(std::getenv("HOME")) / "my apps/$x/velquist";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/true", program);
  const auto registered = register_url_scheme(program);
  ASSERT_TRUE(registered) << registered.error().full_text();

  const std::string entry =
      test::file_contents(data / "applications/jp.tennabrook.velquist-url.desktop");
  const std::string exec = "\nTryExec=" + program.string() + "\nExec=\"" +
                           program.parent_path().parent_path().string() + "/\\\\$x/velquist\" %u\n";
  EXPECT_NE(entry.find(exec), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velquist;\n"), std::string::npos);
  EXPECT_NE(test::file_contents(config / "mimeapps.list")
                .find("x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop"),
            std::string::npos);
  // Registering again at the next start replaces the entry in place.
  EXPECT_TRUE(register_url_scheme(program));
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

TEST(UrlScheme, AnUnwritableApplicationsFolderIsAnError) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  fs::create_directories(data);
  std::ofstream(data / "applications") << "a file where the folder belongs";
  EXPECT_FALSE(register_url_scheme("/usr/bin/velquist"));
}

}  // namespace
}  // namespace velquist
