// The usual visitor of a std::variant built from one lambda per alternative.
#pragma once

namespace dravino::lang {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace dravino::lang
