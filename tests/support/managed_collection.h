// A collection whose rows carry the managed times, built as the create
// export builds one, and a clock a test sets by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/database/clock.h"
#include "core/engine/database/database.h"
#include "core/engine/store/layout.h"

namespace dravino::testing {

class SettableClock final : public engine::database::Clock {
 public:
  int64_t seconds = 1'700'000'000;
  int64_t now_unix_seconds() const override { return seconds; }
  int64_t now_unix_micros() const override { return seconds * 1'000'000; }
};

uint32_t managed_collection(engine::database::Database& db, const std::string& name,
                            const std::vector<engine::store::Column>& fields);

}  // namespace dravino::testing
