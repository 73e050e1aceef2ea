#include "app/engine/posting/clip_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/engine/state/account_stamp.h"
#include "base/messages.h"
#include "base/ui_language.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

// Sends with a client of the engine's state as it is now.
Result<UploadAnswer> send_clip(test::EngineFixture& f, ClipUpload upload) {
  // Builds the client from the engine's state at call time, so settings changed inside a test
  // (URL, token) take effect on the next send.
  return upload_clip(f.engine(), std::move(upload), asked_client(f.engine()).client);
}

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::uint8_t> solid_png(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  test::PngFixture png{8, 6};
  for (int i = 0; i < 8 * 6; ++i) png.rows.insert(png.rows.end(), {r, g, b});
  return test::make_png(png);
}

// Makes a file of exactly `size` bytes by seeking to the last byte and writing one character. This
// lets the size-limit tests use multi-megabyte files without building their contents; `size` must
// be at least 1.
void write_sized(const fs::path& path, std::uintmax_t size) {
  std::ofstream out(path, std::ios::binary);
  out.seekp(static_cast<std::streamoff>(size) - 1);
  out.put('v');
}

// Part names in the order they appear in the body, so tests can assert the order of the form's
// fields as well as which fields are present.
std::vector<std::string> names(const test::RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& p : r.parts) out.push_back(p.name);
  return out;
}

// Returns the first part with that name, or nullptr when none is there.
const test::RecordedPart* part(const test::RecordedRequest& r, std::string_view name) {
  for (const auto& p : r.parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

class ClipUploadTest : public ::testing::Test {
 protected:
  ClipUploadTest() {
    auto state = f.engine().lock_state();
    // The URL ends in "/", yet the request must still arrive at "/api/clips", so joining base and
    // path must not double the slash.
    state->settings.server_url = server.url() + "/";
    state->settings.token = "tok-9";
  }

  // A Ready clip's files in a folder of their own: a small video and a red PNG poster.
  UploadFiles clip_files() {
    // A new folder per call keeps one case's files from leaking into the next when a test loops.
    const fs::path dir = test::make_temp_dir("clip");
    test::write_bytes(dir / "clip.mp4", {'m', 'p', '4', 0, 1});
    test::write_bytes(dir / "clip.png", solid_png(255, 0, 0));
    // The last two fields are the selfie video and selfie poster, left empty so no selfie parts
    // are expected.
    return {dir / "clip.mp4", dir / "clip.png", std::nullopt, std::nullopt};
  }

  ClipUpload ready(UploadFiles files) {
    // Fields follow `ClipUpload`'s order: slot, day, recorded_at, first, world id, world name,
    // files. With no recorded_at, first false and no world, only the minimal parts are sent.
    return {"h13", "2026-01-01", std::nullopt, false, std::nullopt, std::nullopt, std::move(files)};
  }

  test::StandInService server;
  test::EngineFixture f;
};

TEST_F(ClipUploadTest, ReadyClipSendsTheMinimalFormWithRightHeaders) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  const auto answer = send_clip(f, ready(clip_files()));
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(answer->outcome, PostOutcome::Posted);
  EXPECT_FALSE(answer->has_selfie);

  ASSERT_EQ(server.requests().size(), 1u);
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.path, "/api/clips");
  // `first` is false and there is no world or timestamp, so exactly these five parts go out, and
  // in this order.
  EXPECT_THAT(names(r), ElementsAre("slot", "day", "main", "sub", "poster_tint"));
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
  EXPECT_TRUE(r.header("Content-Length"));
  // Either the header is absent or it holds some other value; a value of "100-continue" would make
  // the client wait for the server before sending the body.
  EXPECT_NE(r.header("Expect").value_or(""), "100-continue");
  const std::string type = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary must be four groups of 16 lowercase hex digits joined by hyphens, and nothing
  // else.
  EXPECT_TRUE(std::regex_match(type.substr(prefix.size()),
                               std::regex("^[0-9a-f]{16}(-[0-9a-f]{16}){3}$")))
      << type;

  EXPECT_EQ(part(r, "slot")->content, "h13");
  EXPECT_EQ(part(r, "day")->content, "2026-01-01");
  const auto* main = part(r, "main");
  // The explicit length keeps the embedded NUL byte; a plain literal would stop at it and compare
  // only "mp4".
  EXPECT_EQ(main->content, std::string("mp4\0\1", 5));
  EXPECT_EQ(main->file_name, "clip.mp4");
  EXPECT_EQ(main->content_type, "video/mp4");
  const auto* sub = part(r, "sub");
  // The PNG poster is re-encoded: it goes out as "photo.jpg" with a JPEG type, and its bytes begin
  // with the JPEG start marker FF D8.
  EXPECT_EQ(sub->file_name, "photo.jpg");
  EXPECT_EQ(sub->content_type, "image/jpeg");
  EXPECT_TRUE(sub->content.starts_with("\xFF\xD8"));
  const auto* tint = part(r, "poster_tint");
  // A solid red poster yields four comma-separated hex colours, all ff0000.
  EXPECT_EQ(tint->content, "ff0000,ff0000,ff0000,ff0000");
  // Plain text fields carry no file name and no content type, unlike the file parts.
  for (const char* text : {"slot", "day", "poster_tint"}) {
    EXPECT_EQ(part(r, text)->content_type, "") << text;
    EXPECT_EQ(part(r, text)->file_name, "") << text;
  }
}

// A 200 with a non-JSON body still counts as success; the reply body is not read on success.
TEST_F(ClipUploadTest, QueuedClipWithEverythingSendsAllPartsInOrder) {
  server.on("POST", "/api/clips", test::Reply::json("whatever", 200));
  UploadFiles files = clip_files();
  const fs::path dir = files.video.parent_path();
  test::write_bytes(dir / "selfie.mp4", {'s', 'e', 'l', 'f'});
  test::write_bytes(dir / "selfie.png", solid_png(0, 0, 255));
  files.selfie_video = dir / "selfie.mp4";
  files.selfie_poster = dir / "selfie.png";
  // The non-ASCII world name checks that UTF-8 text goes into its part byte for byte.
  ClipUpload upload{"now", "2026-01-01", 1700000000000, true, "wrld_1", "Café 世界",
                    std::move(files)};

  const auto answer = send_clip(f, std::move(upload));
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_TRUE(answer->has_selfie);
  const auto r = server.requests().at(0);
  // Optional parts come after the four file-and-field parts, in the fixed order shown, even though
  // `poster_tint` is derived from the main poster.
  EXPECT_THAT(names(r), ElementsAre("slot", "day", "main", "sub", "selfie", "selfie_poster",
                                    "recorded_at", "first", "poster_tint", "world_id",
                                    "world_name"));
  EXPECT_EQ(part(r, "selfie")->content, "self");
  EXPECT_EQ(part(r, "selfie")->file_name, "selfie.mp4");
  EXPECT_EQ(part(r, "selfie")->content_type, "video/mp4");
  // The selfie poster is re-encoded like the main one, so a source named `selfie.png` goes out as
  // `selfie.jpg`.
  EXPECT_EQ(part(r, "selfie_poster")->file_name, "selfie.jpg");
  EXPECT_EQ(part(r, "selfie_poster")->content_type, "image/jpeg");
  EXPECT_EQ(part(r, "recorded_at")->content, "1700000000000");
  EXPECT_EQ(part(r, "first")->content, "1");
  EXPECT_EQ(part(r, "world_id")->content, "wrld_1");
  EXPECT_EQ(part(r, "world_name")->content, "Café 世界");
}

// 12'582'912 bytes (12 × 1024 × 1024) is the largest main clip accepted; one byte more is refused.
// The message shows the size in whole MB, so 12'582'913 bytes shows 12 and 20'971'520 shows 20.
TEST_F(ClipUploadTest, VideoSizeLimits) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  ScopedUiLanguage english(UiLanguage::En);
  const struct {
    std::uintmax_t size;
    std::optional<std::string> error;
  } cases[] = {
      {12'582'912, std::nullopt},
      {12'582'913, "The clip is too large (12 MB)"},
      {20'971'520, "The clip is too large (20 MB)"},
  };
  for (const auto& c : cases) {
    UploadFiles files = clip_files();
    write_sized(files.video, c.size);
    const std::size_t before = server.requests().size();
    const auto answer = send_clip(f, ready(files));
    if (!c.error) {
      ASSERT_TRUE(answer) << answer.error().full_text();
      const auto sent = server.requests().back();
      // Index 2 is the `main` part, because slot and day always come first.
      EXPECT_EQ(sent.parts.at(2).content.size(), c.size);
      // A body this large would make libcurl wait for "100 Continue" unless told not to.
      EXPECT_NE(sent.header("Expect").value_or(""), "100-continue");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().full_text(), *c.error);
      // A refused size sends nothing; the check happens before any request is made.
      EXPECT_EQ(server.requests().size(), before);
    }
  }
}

// Selfie problems never fail the upload. An oversized selfie drops both selfie parts and reports
// `has_selfie` false. A missing selfie poster drops only `selfie_poster`, and `has_selfie` stays
// true.
TEST_F(ClipUploadTest, SelfiePartsAreLeftOutWhenTheyCannotBeMade) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  const struct {
    const char* what;
    std::uintmax_t selfie_size;
    bool selfie_poster_exists;
    std::vector<std::string> parts;
    bool has_selfie;
  } cases[] = {
      {"too large", 12'582'913, true, {"slot", "day", "main", "sub", "poster_tint"}, false},
      {"no poster", 100, false, {"slot", "day", "main", "sub", "selfie", "poster_tint"}, true},
  };
  for (const auto& c : cases) {
    UploadFiles files = clip_files();
    const fs::path dir = files.video.parent_path();
    write_sized(dir / "selfie.mp4", c.selfie_size);
    if (c.selfie_poster_exists) test::write_bytes(dir / "selfie.png", solid_png(1, 2, 3));
    files.selfie_video = dir / "selfie.mp4";
    files.selfie_poster = dir / "selfie.png";
    const auto answer = send_clip(f, ready(files));
    ASSERT_TRUE(answer) << c.what << ": " << answer.error().full_text();
    EXPECT_EQ(answer->has_selfie, c.has_selfie) << c.what;
    EXPECT_EQ(names(server.requests().back()), c.parts) << c.what;
  }
}

// Both `sub` and `poster_tint` come from the poster file, so without it both are missing, yet the
// clip is still sent.
TEST_F(ClipUploadTest, MissingPosterLeavesOutSubAndTintButStillUploads) {
  server.on("POST", "/api/clips", test::Reply::json("{}", 201));
  UploadFiles files = clip_files();
  fs::remove(files.poster);
  const auto answer = send_clip(f, ready(files));
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_THAT(names(server.requests().at(0)), ElementsAre("slot", "day", "main"));
  // The poster was retried on the engine's clock, which a test moves without waiting.
  EXPECT_EQ(f.clock.sleeps().size(), 9u);
}

// A missing main video fails before any request, with a file-system error rather than an HTTP
// client error.
TEST_F(ClipUploadTest, MissingMainClipIsTheFileSystemsError) {
  UploadFiles files = clip_files();
  fs::remove(files.video);
  const auto answer = send_clip(f, ready(files));
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().has_http_client_error());
  EXPECT_TRUE(server.requests().empty());
}

// 201 and 204 mean Posted whatever the body. A 403 means TrialLimit only when "trial_limit"
// appears, as the `error` value or as an array element, and matching is case-sensitive. 409 codes
// map to outcomes, with first_not_allowed treated like slot_closed. Unknown codes become "Could
// not post: <code>". Bodies that are not JSON, or that have duplicate keys, fail to decode. A 401
// is flagged as unauthorized.
TEST_F(ClipUploadTest, RepliesAreClassified) {
  ScopedUiLanguage english(UiLanguage::En);
  const std::string html = "<html><body>Forbidden</body></html>";
  const struct {
    test::Reply reply;
    std::optional<PostOutcome> outcome;
    std::string error;  // full text, or a part of it for decoding errors
    bool unauthorized = false;
  } cases[] = {
      {test::Reply::json("", 201), PostOutcome::Posted, ""},
      {test::Reply::text(204, "not json"), PostOutcome::Posted, ""},
      {test::Reply::json(R"({"error":"trial_limit","limit":3})", 403), PostOutcome::TrialLimit, ""},
      {test::Reply::json(R"(["trial_limit"])", 403), PostOutcome::TrialLimit, ""},
      {test::Reply::text(403, html), std::nullopt, "Server error (403 Forbidden): " + html},
      {test::Reply::text(403, ""), std::nullopt, "Server error (403 Forbidden): "},
      {test::Reply::json(R"({"error":"TRIAL_LIMIT"})", 403), std::nullopt,
       R"(Server error (403 Forbidden): {"error":"TRIAL_LIMIT"})"},
      {test::Reply::json(R"({"error":"not_started"})", 409), PostOutcome::NotStarted, ""},
      {test::Reply::json(R"({"error":"slot_closed"})", 409), PostOutcome::SlotClosed, ""},
      {test::Reply::json(R"({"error":"first_not_allowed"})", 409), PostOutcome::SlotClosed, ""},
      {test::Reply::json(R"(["already_posted"])", 409), PostOutcome::AlreadyPosted, ""},
      {test::Reply::json(R"({"error":"gone"})", 409), std::nullopt, "Could not post: gone"},
      {test::Reply::text(409, "slot_closed"), std::nullopt, "expected"},
      {test::Reply::json(R"({"error":"a","error":"b"})", 409), std::nullopt, "duplicate"},
      {test::Reply::json("{}", 401), std::nullopt, "", true},
      {test::Reply::text(500, "boom"), std::nullopt,
       "Server error (500 Internal Server Error): boom"},
  };
  for (const auto& c : cases) {
    // Each round installs its own reply for the same route before sending.
    server.on("POST", "/api/clips", c.reply);
    const auto answer = send_clip(f, ready(clip_files()));
    const std::string label = std::to_string(c.reply.status) + " " + c.reply.body;
    if (c.outcome) {
      ASSERT_TRUE(answer) << label << ": " << answer.error().full_text();
      EXPECT_EQ(answer->outcome, *c.outcome) << label;
      continue;
    }
    ASSERT_FALSE(answer) << label;
    EXPECT_FALSE(answer.error().has_http_client_error()) << label;
    EXPECT_EQ(answer.error().is_unauthorized(), c.unauthorized) << label;
    // Only server and "Could not post" texts are fixed; decoding errors are matched by a fragment.
    // The 401 case's empty fragment matches any text, so that case checks only the unauthorized
    // flag.
    if (c.error.starts_with("Server") || c.error.starts_with("Could")) {
      EXPECT_EQ(answer.error().full_text(), c.error) << label;
    } else {
      EXPECT_THAT(answer.error().full_text(), HasSubstr(c.error)) << label;
    }
  }
}

// A closed port gives a transport failure. The error keeps the HTTP client error underneath, and
// its short text is message 69 in English.
TEST_F(ClipUploadTest, SendFailureIsMessage69OverTheTransportError) {
  ScopedUiLanguage english(UiLanguage::En);
  f.engine().lock_state()->settings.server_url = test::closed_port_url();
  const auto answer = send_clip(f, ready(clip_files()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().has_http_client_error());
  EXPECT_EQ(answer.error().short_text(),
            message_text(UiLanguage::En, MessageId{69}));
}

// With no token the upload fails as unauthorized, and the server sees no connection at all, so the
// check happens before connecting.
TEST_F(ClipUploadTest, WithoutATokenNothingIsSent) {
  f.engine().lock_state()->settings.token.reset();
  const auto answer = send_clip(f, ready(clip_files()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_unauthorized());
  EXPECT_EQ(server.connection_count(), 0);
}

}  // namespace
}  // namespace velquist
