/*
 * Builds a store configuration from a JSON object, starting from the defaults and overwriting one
 * field for each name found. The first bad value or unknown name ends the call with an
 * invalid-argument error, so a partly filled configuration is never returned.
 */
#include "capi/api/store_settings.h"

#include <fmt/format.h>

namespace dravino::capi::api {

using engine::store::pagewal::IoMode;
using engine::store::pagewal::StoreConfig;
using engine::store::pagewal::SyncMode;
using api::FfiError;

FfiResult<StoreConfig> store_config_from_json(const JsonValue& config) {
  if (!config.is_object()) return std::unexpected(FfiError::invalid_argument("`config` must be a JSON object"));
  // Names that are absent keep their defaults: `{}` gives the default configuration, and `{"sync":
  // "off"}` changes `sync` alone.
  StoreConfig settings;
  for (const auto& [name, value] : config.items()) {
    if (name == "budget_bytes") {
      // A whole number: JSON text without fraction or exponent, not negative.
      if (!value.is_number_unsigned()) {
        return std::unexpected(FfiError::invalid_argument("`config.budget_bytes` must be a whole number of bytes"));
      }
      // Zero passes the test above, as it is unsigned, and no upper or lower bound is applied
      // here.
      settings.budget_bytes = value.get<uint64_t>();
    } else if (name == "io") {
      if (json::json_is_text(value, "buffered")) {
        settings.io = IoMode::Buffered;
      } else if (json::json_is_text(value, "direct")) {
        settings.io = IoMode::Direct;
      } else {
        return std::unexpected(FfiError::invalid_argument("`config.io` must be \"buffered\" or \"direct\""));
      }
    } else if (name == "sync") {
      if (json::json_is_text(value, "full")) {
        settings.sync = SyncMode::Full;
      } else if (json::json_is_text(value, "normal")) {
        settings.sync = SyncMode::Normal;
      } else if (json::json_is_text(value, "off")) {
        settings.sync = SyncMode::Off;
      } else {
        return std::unexpected(FfiError::invalid_argument("`config.sync` must be \"full\", \"normal\" or \"off\""));
      }
    } else {
      // An unknown name is refused rather than skipped, so a misspelt setting cannot silently
      // leave its default in force.
      return std::unexpected(FfiError::invalid_argument(
          fmt::format("`config.{}` is not a store setting; the three are budget_bytes, io and sync", name)));
    }
  }
  return settings;
}

}  // namespace dravino::capi::api
