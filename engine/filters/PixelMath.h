#pragma once

/// Rounding of pixel coordinates, shared by the filters' inner loops.
namespace engine::filters {

/// ⌊v⌋ and ⌈v⌉ as ints. std::floor and std::ceil are library calls on the baseline x86-64
/// target; these inline versions are not. For values well inside the int range, which all pixel
/// coordinates are.
template <class Real> inline int floorToInt(Real v)
{
    const int i = static_cast<int>(v);
    return i - (v < static_cast<Real>(i) ? 1 : 0);
}

template <class Real> inline int ceilToInt(Real v)
{
    const int i = static_cast<int>(v);
    return i + (v > static_cast<Real>(i) ? 1 : 0);
}

} // namespace engine::filters
