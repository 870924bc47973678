#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace engine::coreml {

/// The element types a multi-array can hold.
enum class MultiArrayDataType { int32, float32, float64 };

/// The tag of a C++ element type; defined only for the three types a multi-array holds.
template <class T> struct MultiArrayElement;
template <> struct MultiArrayElement<std::int32_t> {
    static constexpr MultiArrayDataType dataType = MultiArrayDataType::int32;
};
template <> struct MultiArrayElement<float> {
    static constexpr MultiArrayDataType dataType = MultiArrayDataType::float32;
};
template <> struct MultiArrayElement<double> {
    static constexpr MultiArrayDataType dataType = MultiArrayDataType::float64;
};

/// A multi-dimensional array of numbers, as a model delivers its output: a shape, strides and one
/// element type over a block of elements. Strides count elements, not bytes, and need not be
/// row-major, so an array may be a strided view of its data.
///
/// Immutable once made; copies share the data. Any thread.
class MultiArray {
public:
    /// A dense row-major array of `values`; their count must be the product of `shape`.
    /// Throws std::invalid_argument for a size that is not positive or a count that differs.
    template <class T>
    MultiArray(std::vector<std::int64_t> shape, std::vector<T> values)
        : MultiArray(shape, rowMajorStrides(shape), std::move(values))
    {
        if (static_cast<std::int64_t>(std::get<std::vector<T>>(*data_).size()) != count())
            throw std::invalid_argument("MultiArray: the value count does not match the shape");
    }

    /// An array over `values` with the given strides (in elements). Throws
    /// std::invalid_argument unless every size is positive, every stride is zero or more, there
    /// is one stride per dimension, and every element the shape reaches lies inside `values`.
    template <class T>
    MultiArray(
        std::vector<std::int64_t> shape, std::vector<std::int64_t> strides, std::vector<T> values)
        : shape_(std::move(shape))
        , strides_(std::move(strides))
        , dataType_(MultiArrayElement<T>::dataType)
        , data_(std::make_shared<const Storage>(std::move(values)))
    {
        validate(static_cast<std::int64_t>(std::get<std::vector<T>>(*data_).size()));
    }

    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; }
    MultiArrayDataType dataType() const { return dataType_; }
    /// The first element; read it as the C++ type of `dataType()`.
    const void* dataPointer() const
    {
        return std::visit([](const auto& v) -> const void* { return v.data(); }, *data_);
    }
    /// The number of elements the shape describes (saturating: strides may overlap elements).
    std::int64_t count() const
    {
        std::int64_t n = 1;
        for (std::int64_t s : shape_)
            if (__builtin_mul_overflow(n, s, &n))
                return INT64_MAX;
        return n;
    }

private:
    using Storage
        = std::variant<std::vector<std::int32_t>, std::vector<float>, std::vector<double>>;

    static std::vector<std::int64_t> rowMajorStrides(const std::vector<std::int64_t>& shape)
    {
        std::vector<std::int64_t> strides(shape.size(), 1);
        for (std::size_t i = shape.size(); i-- > 1;)
            strides[i - 1] = strides[i] * (shape[i] > 0 ? shape[i] : 1);
        return strides;
    }

    void validate(std::int64_t available) const
    {
        if (strides_.size() != shape_.size())
            throw std::invalid_argument("MultiArray: one stride per dimension is needed");
        if (available <= 0)
            throw std::invalid_argument("MultiArray: no elements given");
        std::int64_t lastOffset = 0; // of the element at the far corner of the shape
        for (std::size_t i = 0; i < shape_.size(); ++i) {
            if (shape_[i] <= 0)
                throw std::invalid_argument("MultiArray: sizes must be positive");
            if (strides_[i] < 0)
                throw std::invalid_argument("MultiArray: strides must not be negative");
            const std::int64_t reach = shape_[i] - 1;
            if (reach > 0 && strides_[i] > (available - 1 - lastOffset) / reach)
                throw std::invalid_argument("MultiArray: the shape reaches past the "
                    + std::to_string(available) + " elements given");
            lastOffset += reach * strides_[i];
        }
    }

    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MultiArrayDataType dataType_;
    std::shared_ptr<const Storage> data_;
};

} // namespace engine::coreml
