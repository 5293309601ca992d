#include <QGuiApplication>
#include <gtest/gtest.h>

#include "util/KMetaTypes.h"

// Tests run with a Qt application object so that signals, threads and images work
// as in the program; the offscreen platform keeps them independent of a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    registerCorvaneMetaTypes();
    return RUN_ALL_TESTS();
}
