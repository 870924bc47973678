/*
 * Checks an editing session from the outside: what an EditorManager holds at the start, which
 * parameters it hands to each effect, and which picture a render gives back. Tests that need a
 * session build their own, set the picture through the manager and the intensity through the
 * preferences, then ask for a filter or a render. Filter parameters are compared as text that
 * names their type, so a change from float to double fails a test. Renders are compared by pixels
 * and by identity, because a failed render returns its argument.
 */
#include "engine/EditorManager.h"

#include "engine/EffectSpec.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <ostream>

using engine::EditorManager;
using engine::filters::FilterValue;
using engine::filters::Vec2;

namespace {

// The manager has to stay the last member: members are initialized in declaration order, and its
// initializer uses the three services above it.
struct Session {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    EditorManager manager { { preferences, notifications, dispatcher } };

    // Writes to the preferences, not to the manager, so a test can change the intensity of a
    // session that already exists. Without this call no intensity is stored at all, which is a
    // case of its own below.
    void setIntensity(float x) { preferences.setFloat(x, platform::keys::kBlurIntensity); }
};

// Puts the type in front of the value, so that float 5 and double 5 give different texts.
// std::to_string prints floating numbers with six decimals, so 17.9f reads "float 17.900000"
// although the stored float is not exactly 17.9.
std::string describe(const FilterValue& v)
{
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // The chain has to be if constexpr: std::to_string has no overload for Vec2 or an
            // image, so those branches must not be compiled for them. The last else takes whatever
            // is left, so a new alternative of FilterValue would read "image" until it gets its
            // own branch.
            if constexpr (std::is_same_v<T, std::monostate>)
                return "absent";
            else if constexpr (std::is_same_v<T, float>)
                return "float " + std::to_string(x);
            else if constexpr (std::is_same_v<T, double>)
                return "double " + std::to_string(x);
            else if constexpr (std::is_same_v<T, int>)
                return "int " + std::to_string(x);
            else if constexpr (std::is_same_v<T, Vec2>)
                return "vector (" + std::to_string(x.x) + ", " + std::to_string(x.y) + ")";
            else
                return "image";
        },
        v);
}

} // namespace

TEST(EditorSession, AFreshSessionHoldsTheDefaults)
{
    Session s;
    const EditorManager& m = s.manager;
    EXPECT_EQ(m.filterName(), "CIGaussianBlur");
    // With no picture set there is no size to halve, so the centre is absent, not (0, 0).
    EXPECT_FALSE(m.inputCenter());
    EXPECT_FALSE(m.inputImage());
    EXPECT_FALSE(m.maskImage());
    EXPECT_EQ(m.backgroundAction(), engine::BackgroundActionType::none);
    EXPECT_EQ(describe(m.angle()), "double 1.500000");
    EXPECT_EQ(describe(m.ringAmount()), "int 100"); // a whole number, not 1.0
    EXPECT_EQ(describe(m.ringSize()), "int 100");
}

TEST(EditorSession, BackgroundActionRawValuesAreExactlyTheFourTexts)
{
    using engine::BackgroundActionType;
    // Each action goes to its text and back, so two actions sharing one text would fail here.
    for (auto action : { BackgroundActionType::none, BackgroundActionType::remove,
             BackgroundActionType::blur, BackgroundActionType::custom })
        EXPECT_EQ(engine::backgroundActionFromRawValue(engine::rawValue(action)), action);
    EXPECT_EQ(engine::rawValue(BackgroundActionType::blur), "blur");
    // The match is case-sensitive, and a text that matches nothing gives no value; it does not
    // fall back to BackgroundActionType::none.
    EXPECT_FALSE(engine::backgroundActionFromRawValue("Blur"));
    EXPECT_FALSE(engine::backgroundActionFromRawValue(""));
}

TEST(EditorSession, SetImageCentresOnTheSizeInPoints)
{
    Session s;
    s.manager.setImageWithImage(test::solidPicture(1000, 750, { 1, 2, 3 }));
    EXPECT_EQ(s.manager.inputCenter(), (Vec2 { 500, 375 }));
    // Points, not pixels: 600×400 pixels at scale 2 turned right are 200×300 points.
    s.manager.setImageWithImage(
        engine::Picture(cv::Mat(400, 600, CV_8UC4), 2.0, engine::Orientation::right));
    // Half of the turned size: 200 / 2 = 100 and 300 / 2 = 150. cv::Mat takes rows first, so (400,
    // 600) is 600 wide. The second picture also replaces the centre that the first one set.
    EXPECT_EQ(s.manager.inputCenter(), (Vec2 { 100, 150 }));
}

TEST(EditorSession, AnyTextIsAcceptedAsTheEffectName)
{
    Session s;
    // The setter does not check the name. A wrong one only shows when a filter or render is asked
    // for, as FailedRendersHandBackTheArgumentItself tests.
    s.manager.setFilterWithFtlName("no such effect");
    EXPECT_EQ(s.manager.filterName(), "no such effect");
}

// The parameters each effect is given, read back through valueForKey with their boxed types.
struct ParamCase {
    std::string_view effect;
    // Stored in the preferences before the filter is requested.
    float intensity;
    std::string_view key;
    // In the format of describe: the type word, then the value.
    std::string expected;

    // GoogleTest finds this by argument-dependent lookup and uses it to name the case in failure
    // messages; otherwise it would print the raw bytes of the struct.
    friend void PrintTo(const ParamCase& c, std::ostream* os)
    {
        *os << c.effect << " " << c.key << " at " << c.intensity;
    }
};

class EffectParameters : public ::testing::TestWithParam<ParamCase> { };

TEST_P(EffectParameters, AreTheSessionValuesWithTheirTypes)
{
    Session s;
    // Half of 1024 × 768 is the (512, 384) that the table expects for effects centred on the
    // picture.
    s.manager.setImageWithImage(test::solidPicture(1024, 768, { 9, 9, 9 }));
    s.setIntensity(GetParam().intensity);
    const auto filter = s.manager.getFilterWithFltName(GetParam().effect);
    // Has to be an ASSERT: the next line dereferences the filter.
    ASSERT_TRUE(filter) << GetParam().effect << " is not built";
    EXPECT_EQ(describe(filter->valueForKey(GetParam().key)), GetParam().expected);
}

// The intensity lands under a different key for different effects: radius, width, scale or amount.
// 17.9 shows that it is not rounded to a whole number. The centre of CICMYKHalftone stays at (150,
// 150) whatever the picture's size, and the bokeh ring values and softness are constants that do
// not follow the intensity.
INSTANTIATE_TEST_SUITE_P(EditorSession, EffectParameters,
    ::testing::Values(ParamCase { "CIGaussianBlur", 50, "inputRadius", "float 50.000000" },
        ParamCase { "CIGaussianBlur", 17.9f, "inputRadius", "float 17.900000" },
        ParamCase { "CIBoxBlur", 5, "inputRadius", "float 5.000000" },
        ParamCase { "CIDiscBlur", 5, "inputRadius", "float 5.000000" },
        ParamCase { "CICMYKHalftone", 5, "inputWidth", "float 5.000000" },
        ParamCase { "CICMYKHalftone", 5, "inputCenter", "vector (150.000000, 150.000000)" },
        ParamCase { "CIHexagonalPixellate", 5, "inputScale", "float 5.000000" },
        ParamCase { "CIHexagonalPixellate", 5, "inputCenter", "vector (512.000000, 384.000000)" },
        ParamCase { "CIPixellate", 5, "inputScale", "float 5.000000" },
        ParamCase { "CIPixellate", 5, "inputCenter", "vector (512.000000, 384.000000)" },
        ParamCase { "CICrystallize", 5, "inputRadius", "float 5.000000" },
        ParamCase { "CICrystallize", 5, "inputCenter", "vector (512.000000, 384.000000)" },
        ParamCase { "CIPointillize", 5, "inputRadius", "float 5.000000" },
        ParamCase { "CIPointillize", 5, "inputCenter", "vector (512.000000, 384.000000)" },
        ParamCase { "CIMotionBlur", 5, "inputRadius", "float 5.000000" },
        ParamCase { "CIMotionBlur", 5, "inputAngle", "double 1.500000" },
        ParamCase { "CIZoomBlur", 50, "inputAmount", "float 50.000000" },
        ParamCase { "CIZoomBlur", 50, "inputCenter", "vector (512.000000, 384.000000)" },
        ParamCase { "CIBokehBlur", 50, "inputRadius", "float 50.000000" },
        ParamCase { "CIBokehBlur", 50, "inputRingAmount", "int 100" },
        ParamCase { "CIBokehBlur", 0, "inputRingSize", "int 100" },
        ParamCase { "CIBokehBlur", 0, "inputSoftness", "int 1" },
        ParamCase { "CIDotScreen", 5, "inputCenter", "vector (512.000000, 384.000000)" },
        ParamCase { "CIDotScreen", 5, "inputAngle", "double 1.500000" },
        ParamCase { "CIDotScreen", 5, "inputWidth", "float 5.000000" },
        ParamCase { "CIDotScreen", 5, "inputSharpness", "double 0.700000" }),
    [](const auto& p) {
        // Test names must be unique and may not contain a dot, so "input" is cut off the key and
        // the intensity loses its fraction: 17.9 gives CIGaussianBlur_Radius_x17. Two cases with
        // the same effect, key and whole part would therefore clash, and a key shorter than five
        // characters would make substr throw.
        return std::string(p.param.effect) + "_" + std::string(p.param.key).substr(5) + "_x"
            + std::to_string(static_cast<int>(p.param.intensity));
    });

TEST(EditorSession, AbsentIntensityBuildsEveryEffectWithZero)
{
    // setIntensity is left out on purpose here: the preference has no value, and the filters must
    // still receive a float zero, not an absent value.
    Session s;
    s.manager.setImageWithImage(test::solidPicture(8, 6, { 9, 9, 9 }));
    for (std::string_view effect : engine::effectNames()) {
        const auto filter = s.manager.getFilterWithFltName(effect);
        ASSERT_TRUE(filter) << effect;
        // The spec tells which key carries the intensity, so this loop needs no table of its own
        // and follows effectNames as it grows.
        const engine::EffectSpec* spec = engine::effectSpec(effect);
        ASSERT_TRUE(spec);
        EXPECT_EQ(describe(filter->valueForKey(spec->intensityKey)), "float 0.000000") << effect;
    }
}

TEST(EditorSession, WithoutAPictureTheCentreIsPassedAsAbsent)
{
    Session s;
    const auto filter = s.manager.getFilterWithFltName("CIZoomBlur");
    ASSERT_TRUE(filter);
    EXPECT_EQ(describe(filter->valueForKey("inputCenter")), "absent");
}

TEST(EditorSession, ANameOutsideTheTwelveKeepsItsDefaultsAndAnUnknownOneBuildsNothing)
{
    Session s;
    s.setIntensity(30);
    // CIAffineClamp is known to the filter service but is not among the twelve effects of the
    // table above. It is still built, whereas a name the service does not know gives a null
    // filter.
    const auto clamp = s.manager.getFilterWithFltName("CIAffineClamp");
    ASSERT_TRUE(clamp);
    EXPECT_EQ(describe(clamp->valueForKey("inputImage")), "absent");
    EXPECT_FALSE(s.manager.getFilterWithFltName("CIUnknownBlur"));
}

TEST(EditorSession, BlurImageRendersTheSessionPictureAtItsSizeAndScale)
{
    Session s;
    const engine::Picture photo = test::photo1024x768();
    s.manager.setImageWithImage(photo);
    s.setIntensity(0);
    // The argument only gives the intermediate scale: the result is the session picture's.
    const engine::Picture other = test::solidPicture(10, 10, { 0, 0, 255 });
    const engine::Picture out = s.manager.blurImageWithImage(other);
    EXPECT_EQ(out.pixelSize(), photo.pixelSize());
    EXPECT_EQ(out.scale(), photo.scale());
    EXPECT_EQ(test::maxDifference(out.pixels(), photo.pixels()), 0.0); // intensity 0: unchanged

    // The same session renders again, so the intensity has to be read at each render and not kept
    // from the first one.
    s.setIntensity(25);
    const engine::Picture blurred = s.manager.blurImageWithImage(other);
    EXPECT_EQ(blurred.pixelSize(), photo.pixelSize());
    // A mean above 2 byte levels shows a real blur; rounding alone would stay below that.
    EXPECT_GT(test::meanDifference(blurred.pixels(), photo.pixels()), 2.0);
}

TEST(EditorSession, FailedRendersHandBackTheArgumentItself)
{
    Session s;
    const engine::Picture argument = test::solidPicture(10, 10, { 0, 0, 255 });
    // No session picture yet.
    EXPECT_TRUE(s.manager.blurImageWithImage(argument).isSameAs(argument));
    // An effect the filter service does not know.
    s.manager.setImageWithImage(test::photo1024x768());
    // The picture is set first, so from here on only the effect name can make a render fail.
    s.manager.setFilterWithFtlName("CIUnknownBlur");
    EXPECT_TRUE(s.manager.blurImageWithImage(argument).isSameAs(argument));
    // The sample call takes its effect as an argument and has to fail in the same way.
    EXPECT_TRUE(s.manager.blurSampleWithImage(argument, "CIUnknownBlur").isSameAs(argument));
}

TEST(EditorSession, SamplesKeepTheirOwnSizeAndScale)
{
    Session s;
    s.manager.setImageWithImage(test::photo1024x768());
    s.setIntensity(5);
    // Scale 2 and a size unlike the session picture's show that both are taken from the argument.
    const engine::Picture thumb(test::noisePicture(60, 45).pixels(), 2.0);
    const engine::Picture sample = s.manager.blurSampleWithImage(thumb, "CIGaussianBlur");
    // Needed because a failed render returns the thumb itself, which would pass the size and scale
    // checks below.
    EXPECT_FALSE(sample.isSameAs(thumb));
    EXPECT_EQ(sample.pixelSize(), thumb.pixelSize());
    EXPECT_EQ(sample.scale(), 2.0);
}

TEST(EditorSession, EachRenderReadsThePictureItIsGivenNow)
{
    // Renders keep the last picture's decoding: one of another picture in between, or a new
    // session picture of the same size, must not render the kept one.
    const engine::Picture first = test::noisePicture(64, 48, 1);
    // Same size as the first, so a kept decoding that was recognized by size alone would be taken
    // for this picture.
    const engine::Picture second = test::noisePicture(64, 48, 2);
    // Gives the reference result: a new session that has seen no other picture, so nothing kept
    // can leak into it.
    const auto alone = [](const engine::Picture& picture) {
        Session s;
        s.setIntensity(5);
        s.manager.setImageWithImage(picture);
        return s.manager.blurImageWithImage(picture);
    };
    Session s;
    s.setIntensity(5);
    s.manager.setImageWithImage(first);
    const engine::Picture before = s.manager.blurImageWithImage(first);
    EXPECT_EQ(test::maxDifference(before.pixels(), alone(first).pixels()), 0.0);
    // Comparable with alone(second), because a fresh session's effect is CIGaussianBlur too and
    // the intensity is the same.
    const engine::Picture sample = s.manager.blurSampleWithImage(second, "CIGaussianBlur");
    EXPECT_EQ(test::maxDifference(sample.pixels(), alone(second).pixels()), 0.0);
    // Back to the first picture after the second was rendered in between.
    EXPECT_EQ(
        test::maxDifference(s.manager.blurImageWithImage(first).pixels(), before.pixels()), 0.0);
    // Now the session picture itself changes, while size, effect and intensity stay the same.
    s.manager.setImageWithImage(second);
    EXPECT_EQ(
        test::maxDifference(s.manager.blurImageWithImage(second).pixels(), sample.pixels()), 0.0);
}
