// Box<T>: an owning pointer with value semantics (copying deep-copies the
// pointee). Construction captures how to copy and release T, so a record can
// hold a Box of a type that is only declared where the record is.
#pragma once

#include <memory>
#include <utility>

#include "core/kernel/fault.h"

namespace dravino::lang {

template <typename T>
class Box {
 private:
  struct Ops {
    T* (*clone)(const T&);
    void (*drop)(T*);
  };

 public:
  template <typename... Args>
  static Box make(Args&&... args) {
    static constexpr Ops ops = {[](const T& v) { return new T(v); }, [](T* p) { delete p; }};
    return Box(new T(std::forward<Args>(args)...), &ops);
  }

  Box(const Box& other) : ptr_(other.ptr_ ? other.ops_->clone(*other.ptr_) : nullptr), ops_(other.ops_) {}
  Box(Box&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)), ops_(other.ops_) {}
  Box& operator=(Box other) noexcept {
    std::swap(ptr_, other.ptr_);
    std::swap(ops_, other.ops_);
    return *this;
  }
  ~Box() {
    if (ptr_) ops_->drop(ptr_);
  }

  // A moved-from Box is empty; every other Box holds a value.
  T& operator*() const {
    kernel::check(ptr_ != nullptr, "Box: read of a moved-from box");
    return *ptr_;
  }
  T* operator->() const { return &**this; }
  T* get() const { return ptr_; }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return a.ptr_ == b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  Box(T* ptr, const Ops* ops) : ptr_(ptr), ops_(ops) {}

  T* ptr_;
  const Ops* ops_;
};

}  // namespace dravino::lang
