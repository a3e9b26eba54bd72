// The release of a JSON value without taking memory: the members of an
// array or object are taken apart depth first, each container emptied from
// its end before it is released, so that no release meets a member of its
// own. The depth of the recursion is the value's nesting, which the reader
// bounds at 128 levels and binary JSON at 64.
#include <iterator>
#include <memory>

#include "core/json/json_value.h"

namespace {

using nlohmann::json;

void empty_members(json& value) noexcept {
  if (value.is_array()) {
    auto& members = value.get_ref<json::array_t&>();
    while (!members.empty()) {
      empty_members(members.back());
      members.pop_back();
    }
  } else if (value.is_object()) {
    auto& members = value.get_ref<json::object_t&>();
    while (!members.empty()) {
      auto last = std::prev(members.end());
      empty_members(last->second);
      members.erase(last);
    }
  }
}

template <typename T>
void release(T* held) noexcept {
  std::allocator<T> allocator;
  std::allocator_traits<std::allocator<T>>::destroy(allocator, held);
  std::allocator_traits<std::allocator<T>>::deallocate(allocator, held, 1);
}

}  // namespace

namespace nlohmann {

template <>
void json::json_value::destroy(json::value_t t) {
  switch (t) {
    case value_t::object:
      for (auto& member : *object) empty_members(member.second);
      release(object);
      break;
    case value_t::array:
      for (auto& member : *array) empty_members(member);
      release(array);
      break;
    case value_t::string: release(string); break;
    case value_t::binary: release(binary); break;
    case value_t::null:
    case value_t::boolean:
    case value_t::number_integer:
    case value_t::number_unsigned:
    case value_t::number_float:
    case value_t::discarded: break;
  }
}

}  // namespace nlohmann
