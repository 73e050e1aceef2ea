/*
 * Tests for the decoding of page messages: an envelope whose "url" string names the caller and
 * whose "req" string holds the request as serialized JSON. The request needs a string "cmd". A
 * missing "args" becomes an empty object, and "bytes": true turns the arguments into a
 * BytesPayload. Any other shape, and nesting past the reader's depth bound, decodes to nothing.
 */
#include "app/shell/commands/page_message.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace velquist {
namespace {

// The request is dumped to text inside the envelope, so the decoder parses JSON twice: once for
// the envelope, then once for "req".
std::string message(const nlohmann::json& request) {
  return nlohmann::json{{"url", "https://service.example/desktop/"}, {"req", request.dump()}}
      .dump();
}

// For example, a depth of 3 gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PageMessageTest, DecodesNameArgumentsAndBytesPayload) {
  auto call = decode_page_message(
      message({{"id", 1}, {"cmd", "set_server_url"}, {"args", {{"url", "https://a.example"}}}}));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->caller_url, "https://service.example/desktop/");
  EXPECT_EQ(call->name, "set_server_url");
  EXPECT_EQ(std::get<nlohmann::json>(call->call_args()),
            (nlohmann::json{{"url", "https://a.example"}}));

  auto no_args = decode_page_message(message({{"cmd", "get_status"}}));
  ASSERT_TRUE(no_args);
  EXPECT_EQ(std::get<nlohmann::json>(no_args->call_args()), nlohmann::json::object());

  auto bytes = decode_page_message(message({{"cmd", "open_register"}, {"bytes", true}}));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(std::holds_alternative<BytesPayload>(bytes->call_args()));
}

TEST(PageMessageTest, RefusesWhatIsNotTheBridgesForm) {
  // Refused shapes include a "req" that is an object rather than a string, a missing or numeric
  // "url", a request that is an array, a "cmd" that is not a string, a missing "cmd", and an inner
  // text that is cut short.
  const std::string cases[] = {
      "",
      "not json",
      R"({"url":"https://a.example/","req":{"cmd":"get_status"}})",
      R"({"req":"{\"cmd\":\"get_status\"}"})",
      R"({"url":5,"req":"{\"cmd\":\"get_status\"}"})",
      message(nlohmann::json::array({"get_status"})),
      message({{"cmd", 5}}),
      message({{"args", nlohmann::json::object()}}),
      R"({"url":"https://a.example/","req":"{\"cmd\":\"get_status\""})",
  };
  for (const std::string& text : cases) EXPECT_FALSE(decode_page_message(text)) << text;
}

// Copying and writing a value recurse, so a request nested deeper than the strict reader's
// bound is refused as a whole, however deep it goes.
TEST(PageMessageTest, RefusesNestingPastTheReadersBound) {
  auto request = [](int depth) {
    return R"({"url":"https://a.example/","req":"{\"cmd\":\"save_settings\",\"args\":)" +
           nested_arrays(depth) + "}\"}";
  };
  // The request object itself is one level.
  EXPECT_TRUE(decode_page_message(request(127)));
  // 127 arrays plus the request object make 128 levels, which is accepted; 128 arrays make 129
  // levels, which is refused.
  EXPECT_FALSE(decode_page_message(request(128)));
  EXPECT_FALSE(decode_page_message(request(1'000'000)));
}

}  // namespace
}  // namespace velquist
