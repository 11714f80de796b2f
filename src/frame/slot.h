// An object's slot for a connection or record set: it creates its object at first
// use, and a released slot gets a new one at its next use.
#pragma once

#include <memory>

namespace quorix {

template <class T>
class Slot {
 public:
  T& operator*() {
    if (!object_) object_ = std::make_unique<T>();
    return *object_;
  }
  T* operator->() { return &**this; }
  bool Holds() const { return object_ != nullptr; }
  void Release() { object_.reset(); }

 private:
  std::unique_ptr<T> object_;
};

}  // namespace quorix
