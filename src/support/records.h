#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_writer.h"
#include "support/result.h"

// The machinery behind the records that cross the command interface. Argument records are decoded
// from the JSON value of their argument; result records are written as compact JSON with their
// members in declared order, an absent optional member left out.
namespace support {

// ---- Decoding failures -------------------------------------------------------------------------
// One definition of each text, for every reader of records (argument keys, the session file).

// How a received JSON value is named in "invalid type: {}, expected {}": "null", "boolean `true`",
// "integer `-3`", "floating point `1.5`", "string \"a\\\"b\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kFewerElements = "fewer elements in array";

std::string invalid_type(std::string_view description, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string invalid_length(std::size_t length, std::string_view expected);

// One member of a JSON object as it stands in a text: names may repeat, order is the text's.
using JsonMember = std::pair<std::string, nlohmann::json>;

// ---- Record decoding ---------------------------------------------------------------------------
// Every argument record consists of text fields only, so one table-driven decoder serves them all.

template <typename R>
struct RecordField {
  std::string_view name;
  std::string R::*text = nullptr;                     // a required text
  std::optional<std::string> R::*optional = nullptr;  // an optional text
  std::optional<std::string_view> fallback = {};      // value of a required text when left out
};

template <typename R>
constexpr RecordField<R> required_field(std::string_view name, std::string R::*member) {
  return {name, member, nullptr, std::nullopt};
}
template <typename R>
constexpr RecordField<R> optional_field(std::string_view name, std::optional<std::string> R::*member) {
  return {name, nullptr, member, std::nullopt};
}
template <typename R>
constexpr RecordField<R> defaulted_field(std::string_view name, std::string R::*member, std::string_view fallback) {
  return {name, member, nullptr, fallback};
}

template <typename R, std::size_t N>
struct RecordType {
  std::string_view expecting;  // named in "invalid type"
  std::string_view sized;      // named in "invalid length" for a short array
  std::array<RecordField<R>, N> fields;
};

template <typename R>
Status assign_field(const RecordField<R>& field, R& record, const nlohmann::json& value) {
  if (field.optional != nullptr && value.is_null()) {
    (record.*field.optional).reset();
    return ok_status();
  }
  if (!value.is_string()) return fail(invalid_type(describe_value(value), kExpectedString));
  if (field.optional != nullptr)
    record.*field.optional = value.template get_ref<const std::string&>();
  else
    record.*field.text = value.template get_ref<const std::string&>();
  return ok_status();
}

// The object form, fed one member at a time in the order the members are taken.
template <typename R, std::size_t N>
class RecordDecoder {
 public:
  explicit RecordDecoder(const RecordType<R, N>& type) : type_(type) {}

  Status member(std::string_view name, const nlohmann::json& value) {
    for (std::size_t i = 0; i < N; ++i) {
      const RecordField<R>& field = type_.fields[i];
      if (field.name != name) continue;
      // A member counts as given even when it holds null, so a repeated null is a duplicate too.
      if (seen_[i]) return fail(duplicate_field(field.name));
      seen_[i] = true;
      return assign_field(field, record_, value);
    }
    return ok_status();  // not a field of this record
  }

  Result<R> finish() && {
    for (std::size_t i = 0; i < N; ++i) {
      const RecordField<R>& field = type_.fields[i];
      if (seen_[i]) continue;
      if (field.optional != nullptr)
        (record_.*field.optional).reset();
      else if (field.fallback)
        record_.*field.text = std::string(*field.fallback);
      else
        return fail(missing_field(field.name));
    }
    return std::move(record_);
  }

 private:
  const RecordType<R, N>& type_;
  R record_{};
  std::array<bool, N> seen_{};
};

template <typename R, std::size_t N>
Result<R> decode_record_array(const RecordType<R, N>& type, const nlohmann::json& array) {
  R record{};
  for (std::size_t i = 0; i < N; ++i) {
    const RecordField<R>& field = type.fields[i];
    if (i < array.size()) {
      if (auto s = assign_field(field, record, array[i]); !s) return fail(s.error());
    } else if (field.fallback) {
      record.*field.text = std::string(*field.fallback);
    } else {
      return fail(invalid_length(i, type.sized));
    }
  }
  if (array.size() > N) return fail(invalid_length(array.size(), kFewerElements));
  return record;
}

// The record's object form (members in the parsed object's order, which is ascending byte order of
// the names) or its array form (fields in declared order). The failure is one of the texts above.
// Decoding judges only presence and JSON type, never content.
template <typename R, std::size_t N>
Result<R> decode_record(const RecordType<R, N>& type, const nlohmann::json& value) {
  if (value.is_array()) return decode_record_array(type, value);
  if (!value.is_object()) return fail(invalid_type(describe_value(value), type.expecting));
  RecordDecoder<R, N> decoder(type);
  for (auto it = value.begin(); it != value.end(); ++it)
    if (auto s = decoder.member(it.key(), it.value()); !s) return fail(s.error());
  return std::move(decoder).finish();
}

// The object form read from a file: the members are taken in the order given, and a field name that
// occurs twice fails with "duplicate field `{}`" (the first failure in text order wins).
template <typename R, std::size_t N>
Result<R> decode_record_members(const RecordType<R, N>& type, std::span<const JsonMember> members) {
  RecordDecoder<R, N> decoder(type);
  for (const auto& [name, value] : members)
    if (auto s = decoder.member(name, value); !s) return fail(s.error());
  return std::move(decoder).finish();
}

// ---- Writing helpers ---------------------------------------------------------------------------

inline void write_text(JsonWriter& w, std::string_view name, std::string_view value) { w.key(name).string(value); }

inline void write_optional_text(JsonWriter& w, std::string_view name, const std::optional<std::string>& value) {
  if (value) w.key(name).string(*value);
}

inline void write_flag(JsonWriter& w, std::string_view name, bool value) { w.key(name).boolean(value); }

inline void write_optional_number(JsonWriter& w, std::string_view name, const std::optional<double>& value) {
  if (value) w.key(name).number(*value);
}

inline void write_optional_signed(JsonWriter& w, std::string_view name, const std::optional<std::int64_t>& value) {
  if (value) w.key(name).signed_integer(*value);
}

inline void write_optional_unsigned(JsonWriter& w, std::string_view name, const std::optional<std::uint16_t>& value) {
  if (value) w.key(name).unsigned_integer(*value);
}

inline void write_texts(JsonWriter& w, std::string_view name, const std::vector<std::string>& values) {
  w.key(name).begin_array();
  for (const std::string& value : values) w.string(value);
  w.end_array();
}

// The compact JSON text of an answer value; each record's write_json is found next to the record.
template <typename T>
requires requires(JsonWriter& w, const T& value) { write_json(w, value); }
std::string to_json(const T& value) {
  std::string out;
  JsonWriter w(out);
  write_json(w, value);
  return out;
}

}  // namespace support
