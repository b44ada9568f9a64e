#pragma once

#include <functional>
#include <utility>

namespace orvane {

// A two-way connection between a control and one value it shows: `get` reads
// the value as it is now, `set` asks for a new one. What a write does (and
// whether a later read sees it) is the owner's. Main thread only.
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(T)> set;

  T operator()() const { return get(); }
  void write(T value) const { set(std::move(value)); }

  // A binding that never changes: reads `value`, drops writes.
  static Binding constant(T value) {
    return {[value] { return value; }, [](T) {}};
  }
};

}  // namespace orvane
