/*
 * Checks that upload_fail_reason turns an Error into a short reason code by reading its text,
 * whichever UI language formatted the catalog message. Each case pairs an Error with the expected
 * code. Errors are catalog messages in four languages, server refusals carrying a JSON body,
 * context-wrapped network errors, or plain errors.
 */
#include "app/engine/posting/upload_fail_reason.h"

#include <gtest/gtest.h>

#include "base/messages.h"

namespace velquist {
namespace {

// Formats catalog message id with args and wraps the result as a plain message Error, so the
// reason can only be recovered from the text.
Error catalog(UiLanguage language, int id, std::vector<std::string> args) {
  return Error::message(format_message(language, MessageId{static_cast<std::uint8_t>(id)}, args));
}

TEST(UploadFailReason, ReadsTheReasonFromTheErrorInAnyLanguage) {
  // Wraps a response body in catalog message 68 with status 400, the shape a server refusal takes.
  const auto server = [](std::string body) {
    return catalog(UiLanguage::En, 68, {"400 Bad Request", std::move(body)});
  };
  // Message 60 gives too_large in every language and wins over a JSON code appended after it.
  // Message 70's bare code is trimmed first. A miscased code, an unknown code, unterminated JSON
  // or an empty code give other.
  const struct {
    Error error;
    std::string reason;
  } cases[] = {
      {catalog(UiLanguage::Ja, 60, {"12"}), "too_large"},
      {catalog(UiLanguage::En, 60, {"12"}), "too_large"},
      {catalog(UiLanguage::Ko, 60, {"12"}), "too_large"},
      {catalog(UiLanguage::ZhHant, 60, {"12"}), "too_large"},
      {server(R"({"error":"invalid_video"})"), "invalid_video"},
      {server(R"({"error":"unsupported_codec","x":1})"), "unsupported_codec"},
      {server(R"({"error":"payload_too_large"})"), "too_large"},
      {server(R"({"error":"video_required_x"})"), "invalid_media"},
      {server(R"({"error":"missing_media"})"), "invalid_media"},
      {server(R"({"error":"Invalid_video"})"), "other"},
      {server(R"({"error":"whatever"})"), "other"},
      {server(R"({"error":"unterminated)"), "other"},
      {server(R"({"error":""})"), "other"},
      {catalog(UiLanguage::En, 70, {"gone"}), "other"},
      {catalog(UiLanguage::Ja, 70, {"  media_too_large "}), "too_large"},
      {catalog(UiLanguage::ZhHant, 70, {"slot_closed"}), "slot_closed"},
      {catalog(UiLanguage::Ko, 70, {"already_posted"}), "already_posted"},
      {catalog(UiLanguage::En, 70, {"not_started"}).context("outer"), "not_started"},
      {Error::message(format_message(UiLanguage::En, MessageId{60}, {"13"}) +
                      R"( {"error":"invalid_video"})"),
       "too_large"},
      {Error::http_client("Couldn't connect to server")
           .context("error sending request")
           .context(format_message(UiLanguage::En, MessageId{69})),
       "network"},
      {Error::unauthorized(), "other"},
      {Error::message("not json at line 1 column 1"), "other"},
  };
  for (const auto& c : cases) {
    // full_text prints the whole context chain when a case fails.
    EXPECT_EQ(upload_fail_reason(c.error), c.reason) << c.error.full_text();
  }
}

}  // namespace
}  // namespace velquist
