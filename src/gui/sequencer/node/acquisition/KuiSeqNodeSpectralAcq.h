#ifndef KUISEQNODESPECTRALACQ_H
#define KUISEQNODESPECTRALACQ_H

#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/system/KuiSystemMgr.h"

#include <QSharedPointer>

#include <memory>

class KcSystemAcq;
class KuiDataMgr;
class KuiSeqEntryDataRef;

// What the spectrometer, spectrum-analyser and power-meter nodes share: each run looks its
// component's proxy up by name, checks its parameters, replaces the acquisition of the
// previous run with a new one, wires it to the node and starts it; the node ends when the
// acquisition's finished signal comes back.
//
// A failed check ends the run at once with state 4 and keeps the previous acquisition. The
// acquisition object outlives its run (its thread idles) and is deleted by the next run or
// with the node, which ends its thread (bounded waits inside the acquisition). A run asked
// for while the previous acquisition still measures is refused rather than waited for.
//
// The graph kinds name an open graph window by a data reference: it must address an open
// graph when the run starts, and the curve goes to the window it addresses when the curve
// arrives. A window closed meanwhile does not lose the curve: it opens in a new graph.
class KuiSeqNodeSpectralAcq : public KuiSeqNode
{
    Q_OBJECT
public:
    ~KuiSeqNodeSpectralAcq() override;

    // The acquisition of the last run that got past its checks; null before.
    KcSystemAcq* acquisition() const { return m_acquisition.get(); }

    // Largest number of points (positions, readings) a node asks of one acquisition.
    static constexpr long long kMaxPointCount = 1000000;

    static const QString invalidStateMessage;
    static const QString componentNotFoundMessage;

signals:
    void sigStart();
    // The cube kinds' results; connectCubeWindows sends them to new cube windows.
    void sigNewCube(KcCubeCPtr cube);

public slots:
    // Adds a curve to the graph window that the "GraphicId" reference names now.
    virtual void slotNewPlot(KcSpectrumCPtr spectrum);
    void slotExecFinished(t_ExecState state, QString message) override;

protected:
    KuiSeqNodeSpectralAcq(IKuiSequencer* sequencer, t_NodeType type);
    // Copies the base (entries cloned); no acquisition; ready unless invalid.
    KuiSeqNodeSpectralAcq(const KuiSeqNodeSpectralAcq& other);

    // Start of a run: state 2 at progress 0 and true. False when the run has ended at once:
    // as aborted when an abort is pending, refused while the previous acquisition measures.
    bool beginRun();
    // Ends the run at once with state 4 and the message.
    void failRun(const QString& message) { finish(KExecState::Error, message); }

    // The hidden first property of every kind: "Proxy", a text holding the component name.
    void addProxyProperty(IKuiSequencer* sequencer, const QString& componentName);
    // Graph kinds, after "Proxy": "GraphicId" (a graph reference, "First Graph") and
    // "SpectrumName" (the curve's name, empty).
    void addGraphProperties(IKuiSequencer* sequencer);
    // True when a property of every tag is present.
    bool hasProperties(const QStringList& tags) const;

    // The "Proxy" entry's value as text; empty when there is no such property.
    QString componentName() const;
    // The proxy of the "Proxy" component in the connected systems; null when none has one,
    // and the run has then ended with state 4.
    template <class T>
    QSharedPointer<T> requireProxy()
    {
        const QString name = componentName();
        QSharedPointer<T> proxy;
        KuiSystemMgr::instance()->getProxy<T>(name, &proxy, nullptr);
        if (!proxy)
            failRun(componentNotFoundMessage.arg(name));
        return proxy;
    }

    // A number read from an entry of the tag, finite and (with positive) above 0; false with
    // the run's message when the text is no number, an undefined variable or out of range.
    bool readNumber(const QString& tag, const QString& what, bool positive, double& value, QString& message) const;

    // The graph reference entry; null when the property is missing or of another kind.
    KuiSeqEntryDataRef* graphReference() const;
    // The index of the graph the reference names now, checked against the open graph
    // windows; false with the run's message when it names none.
    bool checkGraphReference(QString& message) const;

    // Graph kinds: "Proxy" and "SpectrumName" texts and an open graph named by "GraphicId";
    // false when the run has ended with state 4 instead. curveName receives "SpectrumName".
    bool checkGraphRun(QString& curveName);
    // Graph kinds: the format with the graph reference's input text (%2) and the spectrum
    // name's (%3), when the three entries are of their kinds.
    void setGraphDescription(const QString& format);

    // Wires a new acquisition to the node: progress, finished, then (when asked) its progress
    // texts and its system-in-use signal, the abort (direct) and the start. Result signals are
    // the kind's to connect; startAcquisition then makes it the node's.
    void tieAcquisition(KcSystemAcq& acquisition, bool relayDescription, bool relayInUse);
    // Cube kinds, from their constructors: each sigNewCube opens a new cube window.
    void connectCubeWindows();
    // A grid of more than kMaxPointCount positions ends the run with state 4 (false).
    bool checkGridSize(double countX, double countY);

    // Deletes the previous acquisition, keeps the new one (tied and set) and emits sigStart: the
    // acquisition begins in its own thread (see KuiSeqNodeStart::startAcquisition).
    void startAcquisition(std::unique_ptr<KcSystemAcq> acquisition);

    // The main window's data manager; null without a main window.
    static KuiDataMgr* dataManager();

private:
    std::unique_ptr<KcSystemAcq> m_acquisition;
    bool m_measuring = false;
};

#endif // KUISEQNODESPECTRALACQ_H
