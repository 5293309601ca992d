/*
 * Checks the drop filter of KuiMdiArea and the ids, titles and minimise signals of KuiMdiChild.
 * The drop tests build QMimeData from URLs with uriList() and either hand it to the static
 * dropFileList() or send drag events to the viewport, while a spy watches sigDropFiles. The child
 * tests use TestChild, which adds nothing but the init() needed to create one. Ids depend on how
 * many children the process has already made, so they are compared with each other and not with
 * fixed numbers.
 */
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<QMimeData> uriList(const QList<QUrl>& urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

struct DropCase {
    const char* name;
    QStringList uris;
    QStringList expected;
};

class TestChild : public KuiMdiChild
{
public:
    void init() override {}
};

} // namespace

TEST(KuiMdiArea, AcceptedSuffixesAreTheOpenableFormatsThenSequences)
{
    EXPECT_EQ(KuiMdiArea::acceptedSuffixes(), (QStringList {"h5", "fits", "fts", "seq"}));
}

TEST(KuiMdiArea, DropListKeepsOpenableLocalFilesInOrder)
{
    // Lists compare element by element, so the expected paths fix the order too. A URL must be a
    // local file with an accepted suffix, matched with its case: CUBE.H5 is left out while
    // cube.fits stays, and /data/h5 fails because there h5 is the name and not a suffix.
    const DropCase cases[] = {
        {"mixed folder", {"file:///data/x.h5", "file:///data/y.txt", "file:///data/z.fts"},
         {"/data/x.h5", "/data/z.fts"}},
        {"nothing openable", {"file:///data/y.txt"}, {}},
        {"suffix case matters", {"file:///data/CUBE.H5", "file:///data/cube.fits"}, {"/data/cube.fits"}},
        {"escaped blank decoded", {"file:///home/u/my%20data/a.seq"}, {"/home/u/my data/a.seq"}},
        {"remote files refused", {"http://example.org/a.h5", "file:///b.h5"}, {"/b.h5"}},
        {"no suffix", {"file:///data/h5"}, {}},
    };
    for (const DropCase& c : cases) {
        QList<QUrl> urls;
        for (const QString& uri : c.uris)
            urls << QUrl(uri);
        const auto data = uriList(urls);
        EXPECT_EQ(KuiMdiArea::dropFileList(data.get()), c.expected) << c.name;
    }
    EXPECT_TRUE(KuiMdiArea::dropFileList(nullptr).isEmpty());
}

TEST(KuiMdiArea, DropEmitsTheFilesOfTheDragThatEntered)
{
    KuiMdiArea area;
    QSignalSpy drops(&area, &KuiMdiArea::sigDropFiles);
    const auto first = uriList({QUrl("file:///a/x.h5"), QUrl("file:///a/y.txt"), QUrl("file:///a/z.fts")});

    // The events hold only a raw pointer to the mime data, so the unique_ptr must outlive them.
    // They go to the viewport because that is where a scroll area receives its drags.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, first.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, first.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area.viewport(), &drop);
    ASSERT_EQ(drops.count(), 1);
    EXPECT_EQ(drops.at(0).at(0).toStringList(), (QStringList {"/a/x.h5", "/a/z.fts"}));

    // A drag that enters and leaves leaves nothing behind for the next drop.
    const auto second = uriList({QUrl("file:///b/c.h5")});
    QDragEnterEvent enterAgain(QPoint(5, 5), Qt::CopyAction, second.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area.viewport(), &enterAgain);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(area.viewport(), &leave);
    const auto third = uriList({QUrl("file:///b/d.fits")});
    QDragEnterEvent enterThird(QPoint(5, 5), Qt::CopyAction, third.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area.viewport(), &enterThird);
    QDropEvent dropThird(QPointF(5, 5), Qt::CopyAction, third.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area.viewport(), &dropThird);
    // One more drop than before, although two further drags entered: the second one left, so c.h5
    // must not show up with d.fits.
    ASSERT_EQ(drops.count(), 2);
    EXPECT_EQ(drops.at(1).at(0).toStringList(), QStringList {"/b/d.fits"});
}

TEST(KuiMdiArea, DragOfUnopenableFilesIsRefused)
{
    KuiMdiArea area;
    QSignalSpy drops(&area, &KuiMdiArea::sigDropFiles);
    const auto data = uriList({QUrl("file:///a/y.txt")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Starting from ignored gives the check below its meaning: isAccepted() can then be true only
    // if a handler accepted the event.
    enter.ignore();
    QCoreApplication::sendEvent(area.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(drops.count(), 0);
}

TEST(KuiMdiChild, IdsGrowAndAreNeverReused)
{
    auto first = std::make_unique<TestChild>();
    const int a = first->getId();
    EXPECT_EQ(a, KuiMdiChild::lastId());
    // The first child is gone before the next ones are made, so a scheme that handed out freed ids
    // would give a again and not a + 1.
    first.reset();
    TestChild second;
    TestChild third;
    EXPECT_EQ(second.getId(), a + 1);
    EXPECT_EQ(third.getId(), a + 2);
    EXPECT_EQ(second.getObjectType(), 5);
}

TEST(KuiMdiChild, DisplayTitleAndPaddedIds)
{
    struct Case {
        QString title;
        bool modified;
        QString expected;
    };
    // The placeholder becomes "*" in a modified window and vanishes in an unmodified one. A title
    // without it shows no mark, even when modified.
    const Case cases[] = {
        {"[*]007: sample", false, "007: sample"},
        {"[*]007: sample", true, "*007: sample"},
        {"Camera A", false, "Camera A"},
        {"Camera A", true, "Camera A"},
        {"[*]", true, "*"},
    };
    TestChild window;
    for (const Case& c : cases) {
        window.setWindowTitle(c.title);
        window.setWindowModified(c.modified);
        EXPECT_EQ(window.displayTitle(), c.expected) << c.title.toStdString() << " " << c.modified;
    }
    // Three digits are a minimum width: 7 is padded to 007, while 1234 keeps its four digits.
    const QPair<int, QString> ids[] = {{1, "001"}, {7, "007"}, {42, "042"}, {123, "123"}, {1234, "1234"}};
    for (const auto& id : ids)
        EXPECT_EQ(KuiMdiChild::paddedId(id.first), id.second);
}

TEST(KuiMdiChild, MinimisingAndRestoringAreReportedOnce)
{
    TestChild window;
    QSignalSpy spy(&window, &KuiMdiChild::sigMinimized);
    // Maximising changes the window state but not whether the window is minimised, so it must not
    // emit. Only the two later changes, into and out of the minimised state, count.
    window.setWindowState(Qt::WindowMaximized);
    EXPECT_EQ(spy.count(), 0);
    window.setWindowState(Qt::WindowMinimized);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), window.getId());
    EXPECT_TRUE(spy.at(0).at(1).toBool());
    window.setWindowState(Qt::WindowNoState);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(1).at(1).toBool());
}
