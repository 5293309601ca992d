#include "system/proxy/KContextInfo.h"

#include <gtest/gtest.h>

// A camera's own keys reach the metadata below "Camera/" exactly once.
TEST(KContextInfo, CameraContextKeyIsPrefixedOnce)
{
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"Temperature", "Camera/Temperature"},
        {"Camera/Temperature", "Camera/Temperature"},
        {"XAxis/Name", "Camera/XAxis/Name"},
        {"camera/Lens", "Camera/camera/Lens"}, // the prefix is case-sensitive
        {"Camera", "Camera/Camera"},
        {"", "Camera/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameraContextKey(c.key), QString(c.expected)) << c.key;
}
