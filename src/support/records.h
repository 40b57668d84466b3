#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// ---- Record descriptions -----------------------------------------------------------------------
// A record is described once, by the table of its fields in declared order: the same table decodes
// an argument record and writes a result record. Argument records consist of text fields only.

template <typename R, typename M>
struct Field {
  std::string_view name;
  M R::*member;
  std::optional<std::string_view> fallback = {};  // value of a required text when left out
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member, std::nullopt};
}
template <typename R>
constexpr Field<R, std::string> defaulted_field(std::string_view name, std::string R::*member,
                                                std::string_view fallback) {
  return {name, member, fallback};
}

template <typename R, typename... M>
struct RecordType {
  std::string_view expecting;  // named in "invalid type" (argument records only)
  std::string_view sized;      // named in "invalid length" for a short array (argument records only)
  std::tuple<Field<R, M>...> fields;
};

// An argument record, named in its decoding failures.
template <typename R, typename... M>
constexpr RecordType<R, M...> argument_record(std::string_view expecting, std::string_view sized,
                                              Field<R, M>... fields) {
  return {expecting, sized, {fields...}};
}
// A result record, only ever written.
template <typename R, typename... M>
constexpr RecordType<R, M...> result_record(Field<R, M>... fields) {
  return {{}, {}, {fields...}};
}

namespace record_detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

// Calls f(index, field) for each field in declared order.
template <typename Tuple, typename F>
void for_each_field(const Tuple& fields, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <typename R, typename M>
Status assign(const Field<R, M>& field, R& record, const nlohmann::json& value) {
  static_assert(std::same_as<M, std::string> || std::same_as<M, std::optional<std::string>>,
                "argument records consist of text fields only");
  if constexpr (is_optional<M>) {
    if (value.is_null()) {
      (record.*field.member).reset();
      return ok_status();
    }
  }
  if (!value.is_string()) return fail(invalid_type(describe_value(value), kExpectedString));
  record.*field.member = value.template get_ref<const std::string&>();
  return ok_status();
}

// Gives a text left out its fallback; false when it has none.
template <typename R, typename M>
bool fill_fallback(const Field<R, M>& field, R& record) {
  if constexpr (is_optional<M>) {
    return false;
  } else {
    if (!field.fallback) return false;
    record.*field.member = std::string(*field.fallback);
    return true;
  }
}

// Gives a member left out of the object form its value; false when the field is required.
template <typename R, typename M>
bool leave_out(const Field<R, M>& field, R& record) {
  if constexpr (is_optional<M>) {
    (record.*field.member).reset();
    return true;
  } else {
    return fill_fallback(field, record);
  }
}

template <typename T>
void write_value(JsonWriter& w, const T& value) {
  if constexpr (std::same_as<T, std::string>) {
    w.string(value);
  } else if constexpr (std::same_as<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::same_as<T, double>) {
    w.number(value);
  } else if constexpr (std::same_as<T, std::int64_t>) {
    w.signed_integer(value);
  } else if constexpr (std::same_as<T, std::uint16_t> || std::same_as<T, std::uint64_t>) {
    w.unsigned_integer(value);
  } else if constexpr (is_vector<T>) {
    w.begin_array();
    for (const auto& item : value) write_value(w, item);
    w.end_array();
  } else {
    write_json(w, value);  // a nested record, written by its own table
  }
}

// An absent optional member is left out.
template <typename R, typename M>
void write_field(JsonWriter& w, const R& record, const Field<R, M>& field) {
  const M& value = record.*field.member;
  if constexpr (is_optional<M>) {
    if (value) write_value(w.key(field.name), *value);
  } else {
    write_value(w.key(field.name), value);
  }
}

}  // namespace record_detail

// The object form, fed one member at a time in the order the members are taken.
template <typename R, typename... M>
class RecordDecoder {
 public:
  explicit RecordDecoder(const RecordType<R, M...>& type) : type_(type) {}

  Status member(std::string_view name, const nlohmann::json& value) {
    Status status = ok_status();
    bool matched = false;
    record_detail::for_each_field(type_.fields, [&](auto i, const auto& field) {
      if (matched || field.name != name) return;
      matched = true;
      // A member counts as given even when it holds null, so a repeated null is a duplicate too.
      if (seen_[i]) {
        status = fail(duplicate_field(field.name));
        return;
      }
      seen_[i] = true;
      status = record_detail::assign(field, record_, value);
    });
    return status;  // ok too when the name is not a field of this record
  }

  Result<R> finish() && {
    std::optional<std::string> missing;
    record_detail::for_each_field(type_.fields, [&](auto i, const auto& field) {
      if (missing || seen_[i]) return;
      if (!record_detail::leave_out(field, record_)) missing = missing_field(field.name);
    });
    if (missing) return fail(std::move(*missing));
    return std::move(record_);
  }

 private:
  const RecordType<R, M...>& type_;
  R record_{};
  std::array<bool, sizeof...(M)> seen_{};
};

template <typename R, typename... M>
Result<R> decode_record_array(const RecordType<R, M...>& type, const nlohmann::json& array) {
  R record{};
  std::optional<std::string> failure;
  record_detail::for_each_field(type.fields, [&](auto i, const auto& field) {
    if (failure) return;
    if (i < array.size()) {
      if (auto s = record_detail::assign(field, record, array[i]); !s) failure = s.error();
    } else if (!record_detail::fill_fallback(field, record)) {
      // In the array form only a fallback stands in for a missing element, even of an optional text.
      failure = invalid_length(i, type.sized);
    }
  });
  if (failure) return fail(std::move(*failure));
  if (array.size() > sizeof...(M)) return fail(invalid_length(array.size(), kFewerElements));
  return record;
}

// The record's object form (members in the parsed object's order, which is ascending byte order of
// the names) or its array form (fields in declared order). The failure is one of the texts above.
// Decoding judges only presence and JSON type, never content.
template <typename R, typename... M>
Result<R> decode_record(const RecordType<R, M...>& type, const nlohmann::json& value) {
  if (value.is_array()) return decode_record_array(type, value);
  if (!value.is_object()) return fail(invalid_type(describe_value(value), type.expecting));
  RecordDecoder<R, M...> decoder(type);
  for (auto it = value.begin(); it != value.end(); ++it)
    if (auto s = decoder.member(it.key(), it.value()); !s) return fail(s.error());
  return std::move(decoder).finish();
}

// The object form read from a file: the members are taken in the order given, and a field name that
// occurs twice fails with "duplicate field `{}`" (the first failure in text order wins).
template <typename R, typename... M>
Result<R> decode_record_members(const RecordType<R, M...>& type, std::span<const JsonMember> members) {
  RecordDecoder<R, M...> decoder(type);
  for (const auto& [name, value] : members)
    if (auto s = decoder.member(name, value); !s) return fail(s.error());
  return std::move(decoder).finish();
}

// Writes the record as one JSON object, its members in declared order.
template <typename R, typename... M>
void write_record(JsonWriter& w, const R& record, const RecordType<R, M...>& type) {
  w.begin_object();
  std::apply([&](const auto&... field) { (record_detail::write_field(w, record, field), ...); }, type.fields);
  w.end_object();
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
