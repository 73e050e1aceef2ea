/*
 * Reads the service's refusal body into Err through a one-field record table, whose array form
 * carries that one value.
 */
#include "core/service/service_err.h"

#include <array>

#include "core/json/json_reader.h"
#include "core/json/json_record.h"

namespace velquist {
namespace {

constexpr std::array kErrFields = {json_field<&Err::error>("error")};
constexpr JsonRecord<Err> kErr{"struct Err", kErrFields, 1};

}  // namespace

Result<Err> read_err(std::string_view text) { return read_record_text(text, kErr); }

}  // namespace velquist
