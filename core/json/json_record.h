#pragma once

#include <bitset>
#include <cassert>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "core/json/json_reader.h"

namespace velquist {

// What a record does when a field's key is missing from its object form.
enum class FieldUse {
  Required,   // "missing field `name`"
  Optional,   // stays none
  Defaulted,  // keeps the value the record was given before reading
};

// One field of a record: its key, its use, and how to read its value into the record.
template <class R>
struct JsonField {
  std::string_view name;
  FieldUse use;
  Result<void> (*read)(JsonCursor&, R&);
};

// A record's shape: its name in error texts ("struct Moment"), its fields in declared order
// (at most kMaxFields), and how many leading elements its array form must have.
template <class R>
struct JsonRecord {
  static constexpr std::size_t kMaxFields = 64;

  std::string_view name;
  std::span<const JsonField<R>> fields;
  std::size_t array_required;
};

namespace json_detail {

template <class>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
  using Value = T;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace json_detail

// The field for a member, read by the member's type: a std::optional member is optional,
// any other required unless `use` says otherwise.
template <auto Member>
constexpr auto json_field(std::string_view name) {
  using Traits = json_detail::MemberOf<decltype(Member)>;
  using R = typename Traits::Record;
  constexpr FieldUse use =
      json_detail::kIsOptional<typename Traits::Value> ? FieldUse::Optional : FieldUse::Required;
  return JsonField<R>{name, use, [](JsonCursor& cursor, R& record) -> Result<void> {
                        return read_json_value(cursor, record.*Member);
                      }};
}

template <auto Member>
constexpr auto json_field(std::string_view name, FieldUse use) {
  auto field = json_field<Member>(name);
  field.use = use;
  return field;
}

// Reads the record at the cursor into `out`, which holds the defaults of defaulted fields.
// Object form: keys matched exactly, unknown keys skipped with their values, a known key
// twice fails, and after the closing brace the first missing required field in declared
// order fails. Array form: the values in declared order; ending before `array_required`
// elements fails with "invalid length n, expected struct X with N elements".
template <class R>
Result<void> read_record(JsonCursor& cursor, const JsonRecord<R>& record, R& out) {
  const auto fields = record.fields;
  assert(fields.size() <= JsonRecord<R>::kMaxFields);
  auto form = cursor.begin_record(record.name);
  if (!form) return std::unexpected(form.error());

  if (*form == JsonContainer::Array) {
    std::size_t count = 0;
    for (; count < fields.size(); ++count) {
      auto more = cursor.next_element(count == 0);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto read = fields[count].read(cursor, out); !read) return read;
    }
    if (count < record.array_required) {
      return fail(cursor.error_here("invalid length " + std::to_string(count) + ", expected " +
                                    std::string(record.name) + " with " +
                                    std::to_string(fields.size()) +
                                    (fields.size() == 1 ? " element" : " elements")));
    }
    if (count == fields.size()) return cursor.end_record_array(record.name, fields.size());
    return {};
  }

  std::bitset<JsonRecord<R>::kMaxFields> seen;
  for (bool first = true;; first = false) {
    auto key = cursor.next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != **key) ++index;
    if (index == fields.size()) {
      if (auto colon = cursor.expect_colon(); !colon) return colon;
      if (auto skipped = cursor.skip_value(); !skipped) return skipped;
      continue;
    }
    if (seen[index])
      return fail(cursor.error_here("duplicate field `" + std::string(fields[index].name) + "`"));
    seen[index] = true;
    if (auto colon = cursor.expect_colon(); !colon) return colon;
    if (auto read = fields[index].read(cursor, out); !read) return read;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].use == FieldUse::Required && !seen[i])
      return fail(cursor.error_here("missing field `" + std::string(fields[i].name) + "`"));
  }
  return {};
}

// Reads a whole text holding exactly one record (whitespace around it allowed). Defaulted
// fields take the record type's own default values.
template <class R>
Result<R> read_record_text(std::string_view text, const JsonRecord<R>& record,
                           JsonPositions positions = JsonPositions::Shown) {
  JsonCursor cursor(text, positions);
  R value{};
  if (auto read = read_record(cursor, record, value); !read) return std::unexpected(read.error());
  if (auto end = cursor.finish(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace velquist
