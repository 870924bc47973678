#pragma once

#include "engine/coreml/MultiArray.h"

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace engine::coreml {

/// One named input or output of a model: an image (an 8-bit BGRA bitmap) or a multi-array.
class FeatureValue {
public:
    static FeatureValue image(cv::Mat bgra) { return FeatureValue(std::move(bgra)); }
    static FeatureValue multiArray(MultiArray array) { return FeatureValue(std::move(array)); }

    /// The bitmap, or nothing when the value is not an image.
    const cv::Mat* imageBufferValue() const { return std::get_if<cv::Mat>(&value_); }
    /// The array, or nothing when the value is not a multi-array.
    const MultiArray* multiArrayValue() const { return std::get_if<MultiArray>(&value_); }

private:
    explicit FeatureValue(std::variant<cv::Mat, MultiArray> value)
        : value_(std::move(value))
    {
    }
    std::variant<cv::Mat, MultiArray> value_;
};

/// Named feature values: what a model takes in and gives out.
class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;
    virtual std::vector<std::string> featureNames() const = 0;
    /// The value of that name; nothing for a name the provider does not have.
    virtual std::optional<FeatureValue> featureValueForName(std::string_view name) const = 0;
};

/// Feature values held by name.
class DictionaryFeatureProvider final : public FeatureProvider {
public:
    explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue, std::less<>> values)
        : values_(std::move(values))
    {
    }
    std::vector<std::string> featureNames() const override
    {
        std::vector<std::string> names;
        for (const auto& [name, value] : values_)
            names.push_back(name);
        return names;
    }
    std::optional<FeatureValue> featureValueForName(std::string_view name) const override
    {
        const auto it = values_.find(name);
        if (it == values_.end())
            return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, FeatureValue, std::less<>> values_;
};

} // namespace engine::coreml
