// The value of a language-layer result; an error fails the test and ends it
// (thrown).
#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "lang/lang_error.h"

namespace dravino::testing {

template <typename T>
T must(lang::LangResult<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().display();
    throw std::runtime_error(r.error().display());
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace dravino::testing
