/*
 * Runs the command that fits a Gaussian to a curve of a graph window and announces the result as a
 * new plot. The fixture replaces the static resolver that turns a window into its curves, and
 * answers the fit dialog with the range of the current case. Each case starts a command on a
 * window id and checks the emitted curve, the error boxes and that the command has deleted itself.
 */
#include "data/KcSpectrum.h"
#include "gui/processors/graph/FitTestSupport.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/processors/graph/KuiFitCurveDialog.h"
#include "gui/processors/graph/KuiProcGraphFitCurve.h"

#include <QPointer>
#include <QRadioButton>
#include <QLineEdit>
#include <QSignalSpy>

#include <cmath>

namespace {

using fittest::peak;

// A window standing for a graph window: the resolver hands out its curves.
class FitCurveCommandTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        KuiGraphData* curve = nullptr;
        ASSERT_EQ(KuiGraphData::create(peak(), &curve), 0);
        graph.append(curve);
        graphId = manager->newCubeWindow(cube(4, 3, 2, "cube"));
        // The resolver is shared by all commands and this one captures the fixture, so the
        // returned previous resolver is kept and put back in TearDown(). Otherwise later commands
        // would call into a destroyed object.
        previous = KuiProcGraphFitCurve::setGraphResolver([this](KuiMdiChild* window, t_FitCurveSource& source) {
            // Returning false marks a window as having no curves to fit.
            if (window->getId() != graphId)
                return false;
            source.graph = &graph;
            source.currentSpectrum = graph.at(0)->spectrum();
            source.window = window;
            return true;
        });
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (auto* dialog = qobject_cast<KuiFitCurveDialog*>(request.dialog)) {
                // Read before the bounds are overwritten, so the restricted case also sees the
                // proposed 0..10.
                proposed = dialog->leStart->text() + ".." + dialog->leStop->text();
                if (restrict) {
                    dialog->rbRestricted->setChecked(true);
                    dialog->leStart->setText(start);
                    dialog->leStop->setText(stop);
                }
                reply.dialogResult = accept ? QDialog::Accepted : QDialog::Rejected;
            } else {
                boxTexts << request.text;
            }
            return reply;
        };
    }
    void TearDown() override
    {
        KuiProcGraphFitCurve::setGraphResolver(previous);
        DataWindowTest::TearDown();
    }

    KuiGraphContainer graph;
    int graphId = 0;
    KuiProcGraphFitCurve::GraphResolver previous;
    bool accept = true;
    bool restrict = false;
    QString start;
    QString stop;
    QString proposed;
};

} // namespace

TEST_F(FitCurveCommandTest, AddsTheFittedCurveToTheGraphWindowOrFails)
{
    struct Case {
        const char* what;
        int window;     // 0: the graph window
        bool accept;
        bool restrict;
        QString start;
        QString stop;
        int points;     // of the fitted curve; -1: no curve
        bool failure;
    };
    const Case cases[] = {
        {"full range", 0, true, false, "", "", 61, false},
        {"restricted", 0, true, true, "400", "500", 21, false},
        {"cancelled", 0, false, false, "", "", -1, false},
        {"only a flank", 0, true, true, "300", "400", -1, true},
        {"not a graph window", -1, true, false, "", "", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        accept = c.accept;
        restrict = c.restrict;
        start = c.start;
        stop = c.stop;
        boxTexts.clear();
        auto* command = new KuiProcGraphFitCurve(manager, nullptr);
        QPointer<KuiProcessor> alive(command);
        command->setReplaceData(true);
        // No window has the id 9999, so this case fails before any curve can be fitted.
        command->setMdiId(c.window == 0 ? graphId : 9999);
        // Connected before start(), because the plot is announced while the command runs. The spy
        // keeps the recorded arguments after the command is gone.
        QSignalSpy added(command, qOverload<KcSpectrumCPtr, int>(&KuiProcessor::sigNewPlot));
        command->start(nullptr);
        // Carries out the pending deletion at once, so the null check below shows that the command
        // disposed of itself, also when cancelled or failed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
        // Only a failure shows a box; cancelling the dialog ends silently, without a curve.
        EXPECT_EQ(boxTexts.isEmpty(), !c.failure);
        if (c.points < 0) {
            EXPECT_EQ(added.count(), 0);
            continue;
        }
        EXPECT_EQ(proposed, "0..10");
        ASSERT_EQ(added.count(), 1);
        EXPECT_EQ(added.at(0).at(1).toInt(), graphId);
        const auto fitted = added.at(0).at(0).value<KcSpectrumCPtr>();
        ASSERT_TRUE(fitted);
        // The samples are 5 apart: 300 to 600 gives 61 points, and 400 to 500 gives 100 / 5 + 1 =
        // 21.
        EXPECT_EQ(fitted->getPoints().size(), c.points);
        EXPECT_EQ(fitted->getName(), "lamp_GaussianFit");
        EXPECT_EQ(fitted->getInfoMap().value("Processings/000/Position").toString(), "450.00");
    }
}
