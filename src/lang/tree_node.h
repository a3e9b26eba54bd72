// Building blocks of the parsed expression trees: one- and two-child nodes
// held through Box, so a tree type can name itself in its own variants. The
// Tag tells apart nodes of the same shape (Add from Sub) inside one variant.
#pragma once

#include <utility>

#include "lang/box.h"

namespace dravino::lang {

template <typename T>
Box<T> boxed(T value) {
  return Box<T>::make(std::move(value));
}

template <typename Node, int Tag>
struct UnaryNode {
  Box<Node> arg;
  bool operator==(const UnaryNode&) const = default;
};

template <typename Node, int Tag>
struct BinaryNode {
  Box<Node> left;
  Box<Node> right;
  bool operator==(const BinaryNode&) const = default;
};

}  // namespace dravino::lang
