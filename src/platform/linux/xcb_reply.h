#pragma once

#include <cstdlib>
#include <memory>

namespace kestrova {

// Frees an xcb reply or error when it leaves scope.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, XcbFree>;

}  // namespace kestrova
