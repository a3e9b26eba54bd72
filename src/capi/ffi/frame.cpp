/*
 * Turns raw C arguments into checked values, and finished answers into C strings, for the exported
 * calls. The composite readers call the simpler ones in parameter order and hand back the first
 * failure unchanged. Text comes back as views of the caller's buffers, while JSON comes back as
 * values of its own. Answers are checked for NUL bytes and then copied into malloc memory. The
 * last error is not touched here: failures travel as results or as bad_alloc up to `framed`, which
 * records them.
 */
#include "capi/ffi/frame.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/json/plain_json_reader.h"
#include "core/kernel/alloc_hook.h"
#include "core/unicode/unicode.h"
#include "core/unicode/utf8.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::capi::ffi {

// Only NULL can be detected; any other pointer is cast as it stands, so it must be a handle that
// an open call returned and that is not yet closed.
api::FfiResult<api::Db*> database_argument(dravino_db* db) {
  if (db == nullptr) return std::unexpected(api::FfiError::invalid_argument("`db` is NULL"));
  return from_handle(db);
}

api::FfiResult<api::ServiceState*> service_argument(dravino_db* db, std::string_view operation) {
  auto handle = database_argument(db);
  if (!handle) return std::unexpected(std::move(handle.error()));
  // A null service state is what marks a handle as single mode.
  if (api::ServiceState* service = (*handle)->service()) return service;
  return std::unexpected(api::FfiError::refused(
      operation,
      "this handle was opened in single mode, which has no change feed; open it with dravino_open_service"));
}

api::FfiResult<std::string_view> text_argument(const char* argument, std::string_view name) {
  if (argument == nullptr) {
    return std::unexpected(api::FfiError::invalid_argument(fmt::format("`{}` is NULL; it is required", name)));
  }
  // The NULL test must come first, because building a string_view from a null pointer is
  // undefined. The length runs to the first NUL byte, so the resulting text cannot hold one.
  std::string_view text(argument);
  if (!unicode::is_utf8(text)) {
    return std::unexpected(api::FfiError::invalid_argument(fmt::format("`{}` is not valid UTF-8", name)));
  }
  return text;
}

api::FfiResult<JsonValue> json_argument(const char* argument, std::string_view name) {
  // A text the quick reader reads is UTF-8 throughout, so it needs no pass
  // of its own; any other text is checked and read as before, and a fault
  // is described in the same words.
  if (argument != nullptr) {
    if (auto plain = json::read_plain_json(argument, json::kJsonTextMaxDepth)) return std::move(*plain);
  }
  // A NULL argument also arrives here, so text_argument supplies its message. A text the quick
  // reader declined is not yet an error; parse_json decides that.
  auto text = text_argument(argument, name);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = json::parse_json(*text);
  if (!value) {
    return std::unexpected(
        api::FfiError::invalid_argument(fmt::format("`{}` is not JSON: {}", name, value.error().display())));
  }
  return std::move(*value);
}

// For example, [1, "a"] gives two values, [] gives none, {"a": 1} gives one, and [[1, 2]] gives
// one value that is itself an array. To pass a single array as $1, the caller must therefore wrap
// it in another.
api::FfiResult<std::vector<JsonValue>> parse_params(const char* params) {
  std::vector<JsonValue> values;
  if (params == nullptr) return values;
  std::string_view text(params);
  // The loop below decodes characters with no way to report a bad one, so the encoding is checked
  // before it.
  if (!unicode::is_utf8(text)) return std::unexpected(api::FfiError::invalid_argument("`params` is not valid UTF-8"));
  bool blank = true;
  // The scan stops at the first character that is not white space. It steps by whole characters,
  // so one of three bytes moves `pos` from 0 to 3. An empty text skips the loop and stays blank.
  for (size_t pos = 0; pos < text.size() && blank;) {
    const unicode::DecodedChar c = unicode::decode_char(text, pos);
    blank = unicode::is_white_space(c.cp);
    pos += c.size;
  }
  if (blank) return values;
  auto value = json_argument(params, "params");
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_array()) {
    values.push_back(std::move(*value));
    return values;
  }
  values.reserve(value->size());
  for (auto& element : *value) values.push_back(std::move(element));
  return values;
}

api::FfiResult<NamedArguments> named_arguments(dravino_db* db, const char* text, std::string_view name) {
  auto handle = database_argument(db);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto value = text_argument(text, name);
  if (!value) return std::unexpected(std::move(value.error()));
  return NamedArguments{*handle, *value};
}

api::FfiResult<AddressArguments> address_arguments(dravino_db* db, const char* collection, const char* key) {
  auto named = named_arguments(db, collection, "collection");
  if (!named) return std::unexpected(std::move(named.error()));
  auto text = text_argument(key, "key");
  if (!text) return std::unexpected(std::move(text.error()));
  return AddressArguments{named->db, named->text, *text};
}

api::FfiResult<EdgeTexts> edge_texts(const char* from_collection, const char* from_key, const char* edge_type,
                                     const char* to_collection, const char* to_key) {
  // Each pointer is paired with the name used in its message. The row order decides which fault is
  // reported first and also fixes the indices in the return below, so the two must change
  // together.
  const std::pair<const char*, std::string_view> texts[] = {{from_collection, "from_collection"},
                                                            {from_key, "from_key"},
                                                            {edge_type, "edge_type"},
                                                            {to_collection, "to_collection"},
                                                            {to_key, "to_key"}};
  std::string_view read[5];
  for (size_t i = 0; i < 5; ++i) {
    auto text = text_argument(texts[i].first, texts[i].second);
    if (!text) return std::unexpected(std::move(text.error()));
    read[i] = *text;
  }
  return EdgeTexts{{read[0], read[1]}, read[2], {read[3], read[4]}};
}

char* owned_c_string(std::string_view text) {
  // The extra byte is for the terminator: "abc" takes 4 bytes, and an empty text takes 1, so
  // malloc is not asked for zero.
  const size_t bytes = text.size() + 1;
  // The memory must come from malloc because dravino_string_free releases it with std::free. A
  // refusal by the hook is treated like a failed malloc, and the throw becomes the out-of-memory
  // error in `framed`.
  auto* out = kernel::alloc_hook_refuses(bytes) ? nullptr : static_cast<char*>(std::malloc(bytes));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

api::FfiResult<char*> json_c_string(const JsonValue& value) { return text_c_string(json::render_json(value)); }

// A C reader stops at the first NUL, so an answer of a, NUL, b would look like just "a". Such a
// text is refused instead of being cut short.
api::FfiResult<char*> text_c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(
        api::FfiError::invalid_argument("the answer holds an interior NUL byte and cannot be a C string"));
  }
  return owned_c_string(text);
}

}  // namespace dravino::capi::ffi
