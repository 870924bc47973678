#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using platform::InMemoryPreferences;

TEST(Preferences, AbsentKeysReadZeroNoAndZeroPointZero)
{
    InMemoryPreferences prefs;
    EXPECT_EQ(prefs.integerForKey("BlurIntensity"), 0);
    EXPECT_FALSE(prefs.boolForKey("BlurIntensity"));
    EXPECT_EQ(prefs.floatForKey("BlurIntensity"), 0.0f);
    EXPECT_EQ(prefs.stringForKey("BlurIntensity"), "");
}

TEST(Preferences, NumbersConvertBetweenKindsLikeNumberObjects)
{
    InMemoryPreferences prefs;
    prefs.setFloat(17.9f, "x");
    EXPECT_EQ(prefs.floatForKey("x"), 17.9f); // a float survives its round trip exactly
    EXPECT_EQ(prefs.integerForKey("x"), 17); // truncated
    EXPECT_TRUE(prefs.boolForKey("x"));

    prefs.setObject(1LL, "RateUs_Mode_Count"); // a number object, read back as an integer
    EXPECT_EQ(prefs.integerForKey("RateUs_Mode_Count"), 1);
    prefs.setFloat(-2.7f, "negative");
    EXPECT_EQ(prefs.integerForKey("negative"), -2);
}

TEST(Preferences, ValuesThatDoNotConvertReadAsZero)
{
    InMemoryPreferences prefs;
    prefs.setObject(std::string("five"), "text");
    EXPECT_EQ(prefs.integerForKey("text"), 0);
    EXPECT_EQ(prefs.floatForKey("text"), 0.0f);
    prefs.setObject(std::numeric_limits<double>::quiet_NaN(), "nan");
    EXPECT_EQ(prefs.floatForKey("nan"), 0.0f);
    EXPECT_EQ(prefs.integerForKey("nan"), 0);
    prefs.setObject(1e300, "huge");
    EXPECT_EQ(prefs.integerForKey("huge"), std::numeric_limits<long long>::max());
}

TEST(Preferences, RemovingAKeyMakesItAbsentAgain)
{
    InMemoryPreferences prefs;
    prefs.setInteger(1, "MistlensPhotoLibraryPermission");
    prefs.removeObjectForKey("MistlensPhotoLibraryPermission");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        prefs.objectForKey("MistlensPhotoLibraryPermission")));
}

TEST(Preferences, SafeFromSeveralThreads)
{
    InMemoryPreferences prefs;
    std::thread writer([&] {
        for (int i = 0; i < 10000; ++i)
            prefs.setInteger(i, "counter");
    });
    long long last = 0;
    for (int i = 0; i < 10000; ++i) {
        const long long v = prefs.integerForKey("counter");
        EXPECT_GE(v, 0);
        last = v;
    }
    writer.join();
    EXPECT_EQ(prefs.integerForKey("counter"), 9999);
    (void)last;
}
