/*
 * Sends one clip to the service as a multipart POST and turns the reply into an outcome or an
 * error. upload_clip reads the files through read_files_guarded, builds the form with clip_form,
 * sends it with a bearer token and passes the reply to classify_clip_reply. clip_form moves the
 * strings out of the upload and the read parts, so neither holds its contents afterward.
 */
#include "app/engine/posting/clip_upload.h"

#include <exception>
#include <random>

#include <fmt/format.h>

#include "base/messages.h"
#include "core/service/api_client.h"
#include "core/service/service_err.h"

namespace velquist {
namespace {

// Four 64-bit values, each joined from two random_device draws, as 16 hex digits apiece with '-'
// between: 4 × 16 + 3 = 67 characters, drawn fresh for every form.
std::string random_boundary() {
  std::random_device random;
  std::string boundary;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t value = (std::uint64_t{random()} << 32) | random();
    if (i > 0) boundary += '-';
    boundary += fmt::format("{:016x}", value);
  }
  return boundary;
}

FormPart text_part(std::string name, std::string content) {
  return {std::move(name), std::move(content), std::nullopt, std::nullopt};
}

FormPart file_part(std::string name, std::string content, std::string file_name,
                   std::string content_type) {
  return {std::move(name), std::move(content), std::move(file_name), std::move(content_type)};
}

// The parts in the order the service expects; an absent piece is left out, never sent empty.
MultipartForm clip_form(ClipUpload& upload, UploadParts& parts) {
  MultipartForm form{random_boundary(), {}};
  auto& out = form.parts;
  // From here on upload.slot and upload.day are moved-from.
  out.push_back(text_part("slot", std::move(upload.slot)));
  out.push_back(text_part("day", std::move(upload.day)));
  out.push_back(file_part("main", std::move(parts.main), "clip.mp4", "video/mp4"));
  if (parts.sub) out.push_back(file_part("sub", std::move(*parts.sub), "photo.jpg", "image/jpeg"));
  // A selfie poster goes only with a selfie; one without a selfie is not sent.
  if (parts.selfie) {
    out.push_back(file_part("selfie", std::move(*parts.selfie), "selfie.mp4", "video/mp4"));
    if (parts.selfie_poster) {
      out.push_back(
          file_part("selfie_poster", std::move(*parts.selfie_poster), "selfie.jpg", "image/jpeg"));
    }
  }
  if (upload.recorded_at) out.push_back(text_part("recorded_at", std::to_string(*upload.recorded_at)));
  // A false `first` leaves the field out rather than sending "0".
  if (upload.first) out.push_back(text_part("first", "1"));
  if (parts.poster_tint) out.push_back(text_part("poster_tint", std::move(*parts.poster_tint)));
  if (upload.world_id) out.push_back(text_part("world_id", std::move(*upload.world_id)));
  if (upload.world_name) out.push_back(text_part("world_name", std::move(*upload.world_name)));
  return form;
}

Result<UploadParts> read_files_guarded(Engine& engine, const UploadFiles& files) {
  // Every engine task has a thread of its own, so the file work runs right here; what it
  // throws (out of memory, say) becomes an error value like any other failure.
  try {
    return read_upload_files(files, engine.clock());
  } catch (const std::exception& e) {
    // Keeps the exception's text after the fixed prefix; anything not derived from std::exception
    // gets the prefix alone.
    return fail(std::string("the upload's file job ended abnormally: ") + e.what());
  } catch (...) {
    return fail("the upload's file job ended abnormally");
  }
}

}  // namespace

Result<PostOutcome> classify_clip_reply(const HttpResponse& reply) {
  // An unreadable 403 body counts as empty, so it becomes the generic error, never TrialLimit.
  if (reply.status == 403) {
    const std::string body = response_text(reply).value_or(std::string());
    if (auto err = read_err(body); err && err->error == "trial_limit") {
      return PostOutcome::TrialLimit;
    }
    return fail(format_message(MessageId{68}, {"403 Forbidden", body}));
  }
  // Unlike a 403, a 409 whose body cannot be read or parsed fails with that reading error; an
  // unknown code fails naming the code, and "first_not_allowed" is treated the same as
  // "slot_closed".
  if (reply.status == 409) {
    auto body = response_text(reply);
    if (!body) return fail(body.error());
    auto err = read_err(*body);
    if (!err) return fail(err.error());
    const std::string& code = err->error;
    if (code == "not_started") return PostOutcome::NotStarted;
    if (code == "slot_closed" || code == "first_not_allowed") return PostOutcome::SlotClosed;
    if (code == "already_posted") return PostOutcome::AlreadyPosted;
    return fail(format_message(MessageId{70}, {code}));
  }
  // Any other status goes through check_response; one that passes means the clip was posted.
  auto passed = check_response(reply);
  if (!passed) return fail(passed.error());
  return PostOutcome::Posted;
}

Result<UploadAnswer> upload_clip(Engine& engine, ClipUpload upload, const ApiClient& client) {
  auto parts = read_files_guarded(engine, upload.files);
  if (!parts) return fail(parts.error());
  // Recorded for the answer: whether the selfie clip was among the parts sent.
  const bool has_selfie = parts->selfie.has_value();

  // A missing token fails here, after the files have been read.
  auto request = with_bearer(client, client.request(HttpMethod::Post, api::kClips.path));
  if (!request) return fail(request.error());
  request->set_form(clip_form(upload, *parts));
  // libcurl would otherwise hold a large body back until a "100 Continue" that some servers
  // never send.
  request->set_header("Expect", "");

  auto reply = client.send(*request);
  // A failed send keeps its own error, with message 69 added as context.
  if (!reply) return fail(reply.error().context(format_message(MessageId{69})));
  auto outcome = classify_clip_reply(*reply);
  if (!outcome) return fail(outcome.error());
  return UploadAnswer{*outcome, has_selfie};
}

}  // namespace velquist
