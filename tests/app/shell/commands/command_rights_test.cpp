/*
 * Checks how the page's commands are permitted: the manifest of allow and deny permissions, the
 * RightsTable's decision for a command from a given page URL and window, the matching of remote
 * URL patterns, and grant_remote_origin. A table starts with the local UI capability only;
 * granting a server origin adds one remote-ui capability, and granting a different origin replaces
 * it under the next number. The tests also pin the refusal text, the rejection of texts that are
 * no server address, and that concurrent grants of one origin add a single capability.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/context/command_permissions.h"
#include "app/shell/commands/granted_origins.h"
#include "app/shell/commands/rights.h"
#include "base/messages.h"
#include "base/ui_language.h"

namespace velquist {
namespace {

// A table holding only the app's own local UI capability, built fresh per test so grants never
// carry over.
RightsTable fresh_rights() { return RightsTable(resolve_capability(local_ui_capability())); }

TEST(CommandManifest, HoldsAnAllowAndADenyPermissionForEachCommand) {
  const auto& manifest = command_manifest();
  // 48 entries mean two per command: command i has its allow at 2i and its deny at 2i+1, each
  // naming only that command.
  ASSERT_EQ(manifest.size(), 48u);
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    const std::string command(kCommandNames[i]);
    EXPECT_EQ(manifest[2 * i].allowed, std::vector<std::string>{command});
    EXPECT_TRUE(manifest[2 * i].denied.empty());
    EXPECT_EQ(manifest[2 * i + 1].denied, std::vector<std::string>{command});
    EXPECT_TRUE(manifest[2 * i + 1].allowed.empty());
  }
  // Permission identifiers spell the command with hyphens after allow- or deny-; the underscore
  // spelling below resolves to nothing.
  EXPECT_EQ(resolve_permission("allow-set-analytics-consent")->allowed,
            std::vector<std::string>{"set_analytics_consent"});
  EXPECT_EQ(resolve_permission("deny-get-last-clip")->denied,
            std::vector<std::string>{"get_last_clip"});
  EXPECT_FALSE(resolve_permission("allow-set_server_url"));
}

TEST(CommandRights, DecideByPageWindowAndCommand) {
  RightsTable rights = fresh_rights();
  GrantedOrigins granted;
  ASSERT_TRUE(grant_remote_origin(granted, rights, "https://o.example"));

  // Besides the offline page and the granted /desktop/ page, each caller differs in one thing:
  // root path, no trailing slash, another host, a local http server, or a second window; none of
  // them may call anything.
  const CallerPage offline = caller_page("vqapp://localhost/offline.html", "main");
  const CallerPage remote = caller_page("https://o.example/desktop/?v=0.1.2", "main");
  const CallerPage root = caller_page("https://o.example/", "main");
  const CallerPage no_slash = caller_page("https://o.example/desktop", "main");
  const CallerPage other = caller_page("https://o2.example/desktop/", "main");
  const CallerPage local_web = caller_page("http://localhost:1234/desktop/", "main");
  const CallerPage other_window = caller_page("https://o.example/desktop/", "second");

  // offline is what the app's own page may call, remote what the granted server page may call;
  // names match exactly, so a capital letter or trailing space is refused.
  const struct {
    const char* command;
    bool offline, remote;
  } cases[] = {
      {"get_status", true, true},     {"app_version", true, true},
      {"retry_remote", true, false},  {"set_server_url", true, false},
      {"get_last_clip", false, true}, {"save_settings", false, true},
      {"Get_status", false, false},   {"get_status ", false, false},
      {"nope", false, false},         {"event:listen", false, true},
      {"event:emit_to", false, true}, {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(rights.allows(c.command, offline), c.offline);
    EXPECT_EQ(rights.allows(c.command, remote), c.remote);
    for (const CallerPage* page : {&root, &no_slash, &other, &local_web, &other_window}) {
      EXPECT_FALSE(rights.allows(c.command, *page)) << page->url << " " << page->window;
    }
  }
  // The refusal quotes the name verbatim, so the trailing space shows as two spaces before "not".
  EXPECT_EQ(acl_refusal("get_status "), "Command get_status  not allowed by ACL");
}

TEST(CommandRights, DenyBeatsAllow) {
  RightsTable rights = fresh_rights();
  // A main-window capability holding only the deny permission overrides the local allow of
  // get_status and leaves app_version alone.
  rights.add_capability(Capability{"deny-status", "", true, {}, {"main"}, {"deny-get-status"}});
  EXPECT_FALSE(rights.allows("get_status", caller_page("vqapp://localhost/offline.html", "main")));
  EXPECT_TRUE(rights.allows("app_version", caller_page("vqapp://localhost/offline.html", "main")));
}

TEST(RemotePattern, MatchesOriginAndPathPrefixParsed) {
  // Host case, the default port 443, deeper paths, query and fragment still match; the path
  // without its slash, a host that only starts alike, user info before another host, http and
  // another port do not.
  const std::string pattern = "https://o.example/desktop/*";
  EXPECT_TRUE(matches_remote_pattern(pattern, "https://o.example/desktop/"));
  EXPECT_TRUE(matches_remote_pattern(pattern, "https://O.EXAMPLE:443/desktop/a/b?x#y"));
  EXPECT_FALSE(matches_remote_pattern(pattern, "https://o.example/desktop"));
  EXPECT_FALSE(matches_remote_pattern(pattern, "https://o.example.evil/desktop/"));
  EXPECT_FALSE(matches_remote_pattern(pattern, "https://o.example@evil.example/desktop/"));
  EXPECT_FALSE(matches_remote_pattern(pattern, "http://o.example/desktop/"));
  EXPECT_FALSE(matches_remote_pattern(pattern, "https://o.example:8443/desktop/"));
}

TEST(GrantRemoteOrigin, OneOriginHoldsTheRightsAndANewOneTakesThem) {
  RightsTable rights = fresh_rights();
  GrantedOrigins granted;
  // Counted before any grant so the remote rights show as a difference.
  const std::size_t local_rights = rights.size();
  ASSERT_TRUE(grant_remote_origin(granted, rights, "https://s.example"));
  EXPECT_EQ(granted.origin(), "https://s.example");
  EXPECT_EQ(rights.capability_ids(), std::vector<std::string>{"remote-ui-1"});
  // 22 commands and the 4 event functions.
  EXPECT_EQ(rights.size(), local_rights + 26);

  // The test requires each of these spellings, with path, credentials, case, surrounding
  // whitespace or default port, to count as the origin already granted, so no capability is added.
  for (const char* same :
       {"https://s.example/a/b?q=1#f", "https://s.example/", "HTTPS://S.EXAMPLE",
        "https://user:pw@s.example", "  https://s.example \n", "https://s.example:443"}) {
    ASSERT_TRUE(grant_remote_origin(granted, rights, same)) << same;
  }
  EXPECT_EQ(rights.capability_ids(), std::vector<std::string>{"remote-ui-1"});

  // Another port, another scheme, and the first origin again: each takes the rights from the
  // one before, under a number of its own; our own pages keep theirs.
  const CallerPage first{false, "https://s.example/desktop/", "main"};
  const CallerPage other_port{false, "https://s.example:8443/desktop/", "main"};
  const CallerPage offline = caller_page("vqapp://localhost/offline.html", "main");
  // Numbering continues per grant: port 8443 becomes remote-ui-2, http remote-ui-3 and the first
  // origin again remote-ui-4, while the size stays local plus 26 because each grant drops the
  // previous one's rights.
  ASSERT_TRUE(grant_remote_origin(granted, rights, "https://s.example:8443"));
  EXPECT_FALSE(rights.allows("get_status", first));
  EXPECT_TRUE(rights.allows("get_status", other_port));
  ASSERT_TRUE(grant_remote_origin(granted, rights, "http://s.example"));
  ASSERT_TRUE(grant_remote_origin(granted, rights, "https://s.example"));
  EXPECT_EQ(granted.origin(), "https://s.example");
  EXPECT_EQ(rights.capability_ids(), std::vector<std::string>{"remote-ui-4"});
  EXPECT_EQ(rights.size(), local_rights + 26);
  EXPECT_TRUE(rights.allows("get_status", first));
  EXPECT_FALSE(rights.allows("get_status", other_port));
  // Remote grants leave the local capability as it was, so set_server_url stays allowed on the
  // offline page.
  EXPECT_TRUE(rights.allows("set_server_url", offline));
}

TEST(GrantRemoteOrigin, CapabilityRecord) {
  // The number given becomes the identifier's suffix, and the only pattern is the origin's
  // /desktop/ path.
  const Capability capability = remote_ui_capability("https://s.example", 4);
  EXPECT_EQ(capability.identifier, "remote-ui-4");
  EXPECT_EQ(capability.remote_patterns, std::vector<std::string>{"https://s.example/desktop/*"});
  EXPECT_FALSE(capability.local);
  EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
  // 23 = 22 command allows plus one event permission at the end, which is why a grant adds 22 + 4
  // = 26 rights.
  ASSERT_EQ(capability.permissions.size(), 23u);
  EXPECT_EQ(capability.permissions.front(), "allow-app-version");
  EXPECT_EQ(capability.permissions[19], "allow-set-analytics-consent");
  EXPECT_EQ(capability.permissions.back(), std::string(kDefaultEventPermissions));
}

TEST(GrantRemoteOrigin, RefusesWhatIsNoServerAddressAndChangesNothing) {
  ScopedUiLanguage language(UiLanguage::En);
  RightsTable rights = fresh_rights();
  GrantedOrigins granted;
  const std::size_t before = rights.size();
  const struct {
    const char* text;
    int message;
  } cases[] = {{"", 72}, {"nocolon", 72}, {"ftp://h", 73}, {"h:8080", 73}, {"file:///x", 73}};
  for (const auto& c : cases) {
    auto result = grant_remote_origin(granted, rights, c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().full_text(),
              format_message(UiLanguage::En, static_cast<MessageId>(c.message)));
  }
  // A refused grant records no origin and leaves the table's size unchanged.
  EXPECT_FALSE(granted.origin());
  EXPECT_EQ(rights.size(), before);
}

TEST(GrantRemoteOrigin, ConcurrentGrantsOfOneOriginAddOneCapability) {
  RightsTable rights = fresh_rights();
  GrantedOrigins granted;
  std::vector<std::thread> threads;
  // Eight threads grant the same origin at once; only remote-ui-1 may result, so two grants' check
  // and add must not interleave.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&] { ASSERT_TRUE(grant_remote_origin(granted, rights, "https://n.example/")); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rights.capability_ids(), std::vector<std::string>{"remote-ui-1"});
}

}  // namespace
}  // namespace velquist
