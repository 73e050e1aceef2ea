#include "platform/desktop/link_handler_entries.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

TEST(InstalledLinkEntry, OnlyTheFirstInstalledEntryWithTheSchemeAndAnExistingProgramCounts) {
  const fs::path root = test::make_temp_dir("system");
  // A path that needs every kind of quoting an Exec line has.
  const fs::path program = make_program(root / "opt/my apps/100%/$HOME `id` \"q\" \\b/velquist");
  const fs::path other = make_program(root / "opt/velquist/velquist");
  const fs::path missing = root / "deleted/build/velquist";
  fs::create_directories(root / "bin");
  fs::create_symlink(program, root / "bin/velquist");
  const std::string scheme = "MimeType=x-scheme-handler/velquist;";
  // Two system data folders, searched in this order. GLib reads the variable once per
  // process, so it is set before anything asks.
  const fs::path first = root / "first";
  const fs::path second = root / "second";
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", (first.string() + ":" + second.string()).c_str(), 1), 0);

  const struct {
    const char* what;
    std::string first_entry;   // empty: none
    std::string second_entry;  // empty: none
    fs::path program;          // empty: no install takes the links
  } cases[] = {
      {"no system entry", "", "", {}},
      {"the entry names this program", entry_text(program, scheme), "", program},
      {"the entry names it through a link", entry_text(root / "bin/velquist", scheme), "",
       root / "bin/velquist"},
      {"the entry names another program", entry_text(other, scheme), "", other},
      {"the entry names a missing program", entry_text(missing, scheme), "", {}},
      {"the entry lacks the scheme", entry_text(program, "MimeType=text/plain;"), "", {}},
      {"the scheme among others",
       entry_text(program, "MimeType=text/plain;x-scheme-handler/velquist;"), "", program},
      // The desktop takes the types as written: with blanks around it, it is another type.
      {"the scheme padded with blanks",
       entry_text(program, "MimeType=text/plain; x-scheme-handler/velquist ;"), "", {}},
      {"an Exec the desktop cannot split",
       "[Desktop Entry]\nExec=\"" + program.string() + " %u\nMimeType=x-scheme-handler/velquist;\n",
       "", {}},
      {"no valid desktop entry",
       "[Desktop Entry]\nExec=" + *desktop_exec_argument(program.string()) +
           "\nMimeType=x-scheme-handler/velquist;\nno key\n",
       "", {}},
      {"only the later folder has one", "", entry_text(program, scheme), program},
      {"the earlier entry hides the later one", entry_text(other, scheme),
       entry_text(program, scheme), other},
      {"an earlier entry of a missing program hides the later one", entry_text(missing, scheme),
       entry_text(program, scheme), {}},
      {"a bare program name",
       "[Desktop Entry]\nExec=velquist %u\nMimeType=x-scheme-handler/velquist;\n", "", {}},
      {"the Exec only in an action",
       "[Desktop Entry]\nMimeType=x-scheme-handler/velquist;\n[Desktop Action a]\nExec=" +
           program.string() + "\n",
       "", {}},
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
    const auto installed = installed_link_entry();
    EXPECT_EQ(installed ? installed->program : fs::path(), c.program) << c.what;
    EXPECT_FALSE(installed && installed->users_own) << c.what;
  }
}

// A user's own install into ~/.local: its entry is read before the system's.
TEST(InstalledLinkEntry, TheUsersOwnInstalledEntryComesFirst) {
  const fs::path root = test::make_temp_dir("system");
  const fs::path program = make_program(root / "home/.local/bin/velquist");
  const fs::path other = make_program(root / "usr/bin/velquist");
  const std::string scheme = "MimeType=x-scheme-handler/velquist;";
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", (root / "usr/share").c_str(), 1), 0);
  const fs::path user_entry =
      fs::path(std::getenv("XDG_DATA_HOME")) / "applications/jp.tennabrook.velquist.desktop";
  const fs::path system_entry = root / "usr/share/applications/jp.tennabrook.velquist.desktop";

  ASSERT_TRUE(write_desktop_file(user_entry, entry_text(program, scheme)));
  auto installed = installed_link_entry();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->program, program);
  EXPECT_TRUE(installed->users_own);
  ASSERT_TRUE(write_desktop_file(system_entry, entry_text(other, scheme)));
  installed = installed_link_entry();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->program, program);
  fs::remove(user_entry);
  installed = installed_link_entry();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->program, other);
  EXPECT_FALSE(installed->users_own);
}

// Where a case puts the user's mimeapps.list: in the config folder, or (`linked`) in a dotfiles
// folder with a relative link to it in its place, as dotfile managers keep it.
struct PlacedList {
  fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::path dotfiles = fs::path(std::getenv("HOME")) / "dotfiles";
  fs::path list = config / "mimeapps.list";
  fs::path file;

  PlacedList(const std::optional<std::string>& text, bool linked, fs::perms mode) {
    fs::remove_all(config);
    fs::remove_all(dotfiles);
    fs::create_directories(config);
    fs::create_directories(dotfiles);
    file = linked ? dotfiles / "mimeapps.list" : list;
    if (!text) return;
    EXPECT_TRUE(write_desktop_file(file, *text));
    fs::permissions(file, mode);
    if (linked) fs::create_symlink("../dotfiles/mimeapps.list", list);
  }

  // The file is still where it was, with `mode`, a link still in its place, nothing beside.
  void expect_kept_as_file(bool linked, fs::perms mode) const {
    EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions()),
              static_cast<unsigned>(mode));
    if (linked) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(list, ec), "../dotfiles/mimeapps.list");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()),
              linked ? 1 : 0);
  }
};

// The edit takes the program's entry out of the velquist:// lines and changes nothing else:
// not the file's bytes elsewhere, its line ends, its mode, nor a link in its place. A file that
// cannot be written so is left whole, and so is the entry it names.
TEST(RemoveUserLinkHandler, TakesOutOnlyTheProgramsOwnHandlerAndKeepsTheFileAsItWas) {
  const auto entry = user_link_entry_path();
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, fs::path(std::getenv("XDG_DATA_HOME")) /
                        "applications/jp.tennabrook.velquist-url.desktop");
  const std::string several_groups =
      "[Default Applications]\n"
      "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n"
      "text/html=firefox-esr.desktop\n"
      "\n"
      "[Added Associations]\n"
      "x-scheme-handler/velquist = other.desktop;jp.tennabrook.velquist-url.desktop; third;\n"
      "x-scheme-handler/https=firefox-esr.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;\n";
  const std::string several_groups_after =
      "[Default Applications]\n"
      "text/html=firefox-esr.desktop\n"
      "\n"
      "[Added Associations]\n"
      "x-scheme-handler/velquist = other.desktop; third;\n"
      "x-scheme-handler/https=firefox-esr.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;\n";
  const std::string crlf =
      "# caf\xe9 \xbb Latin-1\r\n"
      "[Default Applications]\r\n"
      "text/plain=\xe9" "diteur.desktop\r\n"
      "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;other.desktop\r\n"
      "[Added Associations]\r\n"
      "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;";
  const std::string crlf_after =
      "# caf\xe9 \xbb Latin-1\r\n"
      "[Default Applications]\r\n"
      "text/plain=\xe9" "diteur.desktop\r\n"
      "x-scheme-handler/velquist=other.desktop\r\n"
      "[Added Associations]\r\n";
  const std::string short_list =
      "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n";

  const struct {
    const char* what;
    std::string before;
    std::string after;  // the same as before when the file is left alone
    bool linked;        // mimeapps.list a relative link to ~/dotfiles/mimeapps.list
    fs::perms mode;
    const char* refusal;  // the reason given when the file is left alone
  } cases[] = {
      {"several groups, other handlers on the line", several_groups, several_groups_after,
       false, fs::perms(0644), nullptr},
      {"CRLF, no final newline, Latin-1 bytes elsewhere", crlf, crlf_after, false,
       fs::perms(0644), nullptr},
      {"a handler of the user's own choice",
       "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist.desktop\n",
       "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist.desktop\n",
       false, fs::perms(0644), nullptr},
      {"another scheme naming the entry",
       "[Default Applications]\nx-scheme-handler/velquist2=jp.tennabrook.velquist-url.desktop",
       "[Default Applications]\nx-scheme-handler/velquist2=jp.tennabrook.velquist-url.desktop",
       false, fs::perms(0644), nullptr},
      {"mode 600", short_list, "[Default Applications]\n", false, fs::perms(0600), nullptr},
      {"a linked list", crlf, crlf_after, true, fs::perms(0600), nullptr},
      {"mode 444", short_list, short_list, false, fs::perms(0444), "is read-only"},
      {"a linked list whose target is 444", short_list, short_list, true, fs::perms(0444),
       "is read-only"},
      {"mode 444 and nothing of the program's in it", "[Default Applications]\n",
       "[Default Applications]\n", false, fs::perms(0444), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PlacedList placed(c.before, c.linked, c.mode);
    ASSERT_TRUE(write_desktop_file(*entry, "[Desktop Entry]\n"));

    const auto removed = remove_user_link_handler();
    if (c.refusal != nullptr) {
      ASSERT_FALSE(removed);
      EXPECT_NE(removed.error().full_text().find(c.refusal), std::string::npos)
          << removed.error().full_text();
      EXPECT_EQ(removed.error().full_text().find('\n'), std::string::npos);
    } else {
      EXPECT_TRUE(removed) << removed.error().full_text();
    }
    EXPECT_EQ(fs::exists(*entry), c.refusal != nullptr);
    EXPECT_EQ(test::file_contents(placed.file), c.after);
    placed.expect_kept_as_file(c.linked, c.mode);
  }

  // Nothing registered: nothing to do, and nothing made.
  const PlacedList none(std::nullopt, false, fs::perms::none);
  EXPECT_TRUE(remove_user_link_handler());
  EXPECT_FALSE(fs::exists(none.list));
}

// Setting the default writes the one velquist line, by the same rules as taking it out, and
// nothing at all at the starts after.
TEST(MakeUserLinkEntryDefault, SetsOnlyTheVelquistDefaultAndKeepsTheFileAsItWas) {
  const std::string ours = "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop";
  const struct {
    const char* what;
    std::optional<std::string> before;  // none: no file
    std::string after;                  // the same as before when the file is left alone
    bool linked;
    fs::perms mode;
    const char* refusal;
  } cases[] = {
      {"no file", std::nullopt, "[Default Applications]\n" + ours + "\n", false,
       fs::perms(0600), nullptr},
      {"no such group, no final newline", "[Added Associations]\ntext/plain=a.desktop",
       "[Added Associations]\ntext/plain=a.desktop\n[Default Applications]\n" + ours + "\n",
       false, fs::perms(0644), nullptr},
      {"CRLF, Latin-1 bytes elsewhere",
       "# caf\xe9\r\n[Default Applications]\r\ntext/plain=a.desktop\r\n",
       "# caf\xe9\r\n[Default Applications]\r\n" + ours + "\r\ntext/plain=a.desktop\r\n",
       false, fs::perms(0644), nullptr},
      {"the group header last, without an end", "[Default Applications]",
       "[Default Applications]\n" + ours, false, fs::perms(0644), nullptr},
      {"another program's default, in a linked list",
       "[Default Applications]\r\nx-scheme-handler/velquist = other.desktop;\r\n",
       "[Default Applications]\r\nx-scheme-handler/velquist = jp.tennabrook.velquist-url.desktop\r\n",
       true, fs::perms(0600), nullptr},
      {"already ours, first of two, in a read-only file",
       "[Default Applications]\n" + ours + ";other.desktop;\n",
       "[Default Applications]\n" + ours + ";other.desktop;\n", false, fs::perms(0444), nullptr},
      {"another program's default in a read-only file",
       "[Default Applications]\nx-scheme-handler/velquist=other.desktop\n",
       "[Default Applications]\nx-scheme-handler/velquist=other.desktop\n", true,
       fs::perms(0444), "is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PlacedList placed(c.before, c.linked, c.mode);

    const auto made = make_user_link_entry_default();
    if (c.refusal != nullptr) {
      ASSERT_FALSE(made);
      EXPECT_NE(made.error().full_text().find(c.refusal), std::string::npos)
          << made.error().full_text();
    } else {
      EXPECT_TRUE(made) << made.error().full_text();
    }
    EXPECT_EQ(test::file_contents(placed.file), c.after);
    placed.expect_kept_as_file(c.linked, c.mode);
    // The next start finds it done and writes nothing.
    if (c.refusal == nullptr) {
      struct stat before {};
      ASSERT_EQ(::stat(placed.file.c_str(), &before), 0);
      ASSERT_TRUE(make_user_link_entry_default());
      struct stat after {};
      ASSERT_EQ(::stat(placed.file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// The user's own install takes the links back in the write that takes out the per-user entry:
// GLib finds an entry under ~/.local/share only through such a line.
TEST(RemoveUserLinkHandler, NamesTheUsersOwnInstallTheDefaultInTheSameWrite) {
  const auto entry = user_link_entry_path();
  ASSERT_TRUE(entry);
  const std::string installed = "x-scheme-handler/velquist=jp.tennabrook.velquist.desktop";
  const struct {
    const char* what;
    std::optional<std::string> before;
    std::string after;
    fs::perms mode;
    bool written;
  } cases[] = {
      {"the per-user entry was the default",
       "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n"
       "[Added Associations]\nx-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;\n",
       "[Default Applications]\n" + installed + "\n[Added Associations]\n", fs::perms(0600), true},
      {"no file", std::nullopt, "[Default Applications]\n" + installed + "\n", fs::perms(0600),
       true},
      {"already the install's, read-only", "[Default Applications]\n" + installed + "\n",
       "[Default Applications]\n" + installed + "\n", fs::perms(0444), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PlacedList placed(c.before, false, c.mode);
    ASSERT_TRUE(write_desktop_file(*entry, "[Desktop Entry]\n"));
    struct stat before {};
    ::stat(placed.file.c_str(), &before);

    const auto removed = remove_user_link_handler(InstalledDefault::make);
    EXPECT_TRUE(removed) << removed.error().full_text();
    EXPECT_FALSE(fs::exists(*entry));
    EXPECT_EQ(test::file_contents(placed.file), c.after);
    placed.expect_kept_as_file(false, c.mode);
    struct stat after {};
    ASSERT_EQ(::stat(placed.file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.written);
  }
}

// A deleted build tree's entry would still take the links where xdg-open ignores TryExec; an
// entry that starts something stays.
TEST(RemoveStaleUserLinkHandler, RemovesOnlyAnEntryWhoseProgramIsGone) {
  const auto entry = user_link_entry_path();
  ASSERT_TRUE(entry);
  const fs::path root = test::make_temp_dir("trees");
  const fs::path present = make_program(root / "build tree/velquist");
  const fs::path gone = root / "deleted tree/velquist";
  const std::string list =
      "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n";
  const struct {
    const char* what;
    std::string entry;  // empty: none
    bool removed;
  } cases[] = {
      {"its program exists", entry_text(present, "MimeType=x-scheme-handler/velquist;"), false},
      {"its program is gone", entry_text(gone, "MimeType=x-scheme-handler/velquist;"), true},
      {"no desktop entry text", "Exec=" + gone.string() + "\n", false},
      {"a bare program name", "[Desktop Entry]\nExec=velquist-gone %u\n", false},
      {"no entry", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PlacedList placed(list, false, fs::perms(0644));
    fs::remove(*entry);
    if (!c.entry.empty()) {
      ASSERT_TRUE(write_desktop_file(*entry, c.entry));
    }

    const auto removed = remove_stale_user_link_handler();
    EXPECT_TRUE(removed) << removed.error().full_text();
    EXPECT_EQ(fs::exists(*entry), !c.entry.empty() && !c.removed);
    EXPECT_EQ(test::file_contents(placed.file), c.removed ? "[Default Applications]\n" : list);
  }
}

// Runs `body` in a child process that dropped root for `uid`, with primary group `gid` and
// the supplementary `groups`, so the kernel checks its writes as a user's. The child's answer
// is `body`'s text; none when it could not become that user.
template <class Body>
std::optional<std::string> as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                   Body body) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(1);
    }
    const std::string answer = body();
    const bool sent = ::write(out[1], answer.data(), answer.size()) ==
                      static_cast<ssize_t>(answer.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answer;
}

// A list hard-linked with a dotfiles folder's copy: a new file renamed into place would part
// the two names, so both are left as they are, and the entry the list names with them.
TEST(LinkHandlerList, AHardLinkedListIsLeftWholeAndSaysWhy) {
  const auto entry = user_link_entry_path();
  ASSERT_TRUE(entry);
  const std::string before =
      "[Default Applications]\nx-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n";
  const PlacedList placed(before, false, fs::perms(0600));
  const fs::path copy = placed.dotfiles / "mimeapps.list";
  fs::create_hard_link(placed.list, copy);
  ASSERT_TRUE(write_desktop_file(*entry, "[Desktop Entry]\n"));
  struct stat original {};
  ASSERT_EQ(::stat(placed.list.c_str(), &original), 0);

  for (const auto& [what, result] : {std::pair{"removing the per-user entry",
                                               remove_user_link_handler()},
                                     std::pair{"making the install's entry the default",
                                               remove_user_link_handler(InstalledDefault::make)}}) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().full_text().contains("has other hard links (2 names in all)"))
        << result.error().full_text();
    struct stat after {};
    ASSERT_EQ(::stat(placed.list.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, original.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(test::file_contents(copy), before);
    EXPECT_TRUE(fs::exists(*entry));
  }
}

// An administrator's `chown user mimeapps.list` keeps root's group: the user may rewrite the
// file, but not in that group, so it is left as it is rather than given the user's own.
TEST(MakeUserLinkEntryDefault, AUsersListOfAGroupNotTheirsIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user takes root";
  constexpr uid_t kUser = 4242;
  constexpr gid_t kGroup = 4242;
  constexpr gid_t kSharedGroup = 4343;
  constexpr uid_t kOtherUser = 4444;
  // The user passes through the test's private folders to a config folder of their own.
  const fs::path config = test::make_temp_dir("user") / "config";
  for (fs::path dir = config.parent_path(); dir != dir.root_path(); dir = dir.parent_path()) {
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
  }
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
  const fs::path list = config / "mimeapps.list";
  const std::string before = "[Default Applications]\ntext/plain=a.desktop\n";

  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    const char* refusal;  // none: rewritten
    gid_t group_after;
  } cases[] = {
      {"root's group", kUser, 0, "is of the group root, which this user is not in", 0},
      {"a group the user is in", kUser, kSharedGroup, nullptr, kSharedGroup},
      {"another user's file", kOtherUser, kGroup, "belongs to another user", kGroup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config);
    fs::create_directories(config);
    ASSERT_EQ(::chown(config.c_str(), kUser, kGroup), 0);
    ASSERT_TRUE(write_desktop_file(list, before));
    ASSERT_EQ(::chown(list.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(list.c_str(), 0664), 0);

    const auto answer = as_user(kUser, kGroup, {kSharedGroup}, [] {
      const auto made = make_user_link_entry_default();
      return made ? std::string() : made.error().full_text();
    });
    ASSERT_TRUE(answer);
    struct stat after {};
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    if (c.refusal != nullptr) {
      EXPECT_TRUE(answer->contains(c.refusal)) << *answer;
      EXPECT_EQ(test::file_contents(list), before);
    } else {
      EXPECT_EQ(*answer, "");
      EXPECT_EQ(test::file_contents(list),
                "[Default Applications]\n"
                "x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop\n"
                "text/plain=a.desktop\n");
    }
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group_after);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
  }
}

}  // namespace
}  // namespace velquist
