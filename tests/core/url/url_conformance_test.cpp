// Runs the URL Standard's public test data against the parser: every entry without a base URL
// must fail or give the expected serialization, origin and parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/url/server_url.h"
#include "core/url/url.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using nlohmann::json;

// The shared folder sits beside the project's checkout.
const std::filesystem::path kDataFile = std::filesystem::path(VELQUIST_SOURCE_DIR).parent_path() /
                                        "shared" / "testdata" / "url" / "urltestdata.json";

// Domains that UTS #46 allows but IDNA2008, which libidn2 applies, refuses (symbols such as
// U+2603 SNOWMAN): the parser refuses them on purpose.
const std::set<std::string> kIdna2008Refusals = {"ftp://%e2%98%83", "https://%e2%98%83"};

// The parts of a parsed URL under the names the test data uses.
std::map<std::string, std::string> parts_of(const Url& url) {
  const std::string hostname = url.host().value_or("");
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  const std::string query = url.query().value_or("");
  const std::string fragment = url.fragment().value_or("");
  return {
      {"href", url.href()},
      {"origin", url_origin(url)},
      {"protocol", url.scheme() + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"hostname", hostname},
      {"port", port},
      {"pathname", url.path()},
      {"search", query.empty() ? "" : "?" + query},
      {"hash", fragment.empty() ? "" : "#" + fragment},
  };
}

TEST(UrlConformance, EntriesWithoutBase) {
  if (!std::filesystem::exists(kDataFile)) {
    if (test::running_in_ci()) FAIL() << "missing " << kDataFile;
    GTEST_SKIP() << "missing " << kDataFile;
  }
  std::ifstream in(kDataFile);
  const json data = json::parse(in);

  int ran = 0;
  int passed = 0;
  int skipped_with_base = 0;
  int skipped_idna2008 = 0;
  for (const json& entry : data) {
    if (entry.is_string()) continue;  // a comment
    if (!entry.at("base").is_null()) {
      // Relative resolution against a base URL is never needed.
      ++skipped_with_base;
      continue;
    }
    const std::string input = entry.at("input").get<std::string>();
    if (kIdna2008Refusals.contains(input)) {
      ++skipped_idna2008;
      continue;
    }
    ++ran;
    const auto url = Url::parse(input);
    const bool expect_failure = entry.value("failure", false);
    if (expect_failure || !url) {
      if (expect_failure && !url) {
        ++passed;
      } else {
        ADD_FAILURE() << json(input).dump() << ": expected "
                      << (expect_failure ? "failure, got " + url->href()
                                         : entry.at("href").get<std::string>() + ", got " +
                                               url.error().full_text());
      }
      continue;
    }
    bool ok = true;
    for (const auto& [key, actual] : parts_of(*url)) {
      if (!entry.contains(key)) continue;  // some entries leave out "origin"
      const std::string expected = entry.at(key).get<std::string>();
      if (actual != expected) {
        ok = false;
        ADD_FAILURE() << json(input).dump() << ": " << key << " expected " << json(expected).dump()
                      << ", got " << json(actual).dump();
      }
    }
    if (ok) ++passed;
  }
  std::cout << "URL conformance: " << ran << " entries without a base ran, " << passed
            << " passed; skipped " << skipped_with_base
            << " entries with a base URL (relative resolution is never done) and "
            << skipped_idna2008
            << " with a symbol domain that IDNA2008 (libidn2) refuses and UTS #46 allows\n";
  EXPECT_EQ(passed, ran);
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace velquist
