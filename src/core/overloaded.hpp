// One visitor made of several lambdas, for std::visit over a variant.
#pragma once

namespace core {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace core
