#include "util/KFailureCapture.h"

#include "TestSupport.h"
#include "util/KLog.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <new>

namespace {

// A sink set for a piece of work goes with it however the work ends: a failed allocation that
// leaves the work must not leave its sink taking the thread's later failures (a pool thread's
// next task, told to an operation that is over).
TEST(FailureCapture, AScopedSinkGoesWhateverEndsItsScope)
{
    testsupport::LogCapture log("WRN");
    QStringList outer;
    QStringList inner;
    const KFailureCapture::ScopedThreadSink outerScope([&outer](const QString& message) { outer << message; });
    for (const bool thrown : {false, true}) {
        SCOPED_TRACE(thrown ? "left by an exception" : "left at its end");
        inner.clear();
        outer.clear();
        try {
            const KFailureCapture::ScopedThreadSink innerScope([&inner](const QString& message) { inner << message; });
            KLOG_FAILURE(QStringLiteral("during the work"));
            if (thrown)
                throw std::bad_alloc();
        } catch (const std::bad_alloc&) {
        }
        KLOG_FAILURE(QStringLiteral("after the work"));
        EXPECT_EQ(inner, QStringList{"during the work"});
        EXPECT_EQ(outer, QStringList{"after the work"});
    }
}

} // namespace
