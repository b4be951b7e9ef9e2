#pragma once

// The visitor of an error variant made from one lambda per alternative:
// std::visit(Overload{[](const A&) {...}, [](const B&) {...}}, error).

namespace kestry {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace kestry
