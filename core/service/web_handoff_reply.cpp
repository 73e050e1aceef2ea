/*
 * Reads the web-handoff reply body through the shared JSON record reader, which maps the single
 * field "url" onto WebHandoffReply.
 */
#include "core/service/web_handoff_reply.h"

#include <array>

#include "core/json/json_record.h"

namespace velquist {
namespace {

constexpr std::array kWebHandoffFields = {
    json_field<&WebHandoffReply::url>("url"),
};
constexpr JsonRecord<WebHandoffReply> kWebHandoff{"struct WebHandoffReply", kWebHandoffFields, 1};

}  // namespace

Result<WebHandoffReply> read_web_handoff_reply(std::string_view text) {
  return read_record_text(text, kWebHandoff);
}

}  // namespace velquist
