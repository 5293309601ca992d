#ifndef KUISEQNODEARITHMETIC_H
#define KUISEQNODEARITHMETIC_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

#include <QIcon>
#include <QMap>
#include <QPair>

// Combines an open cube ("FirstOperand") with a second operand by one of twelve binary
// operators ("Operator": the cube arithmetic's operator code) into a new cube window of the
// output pixel type ("OutputType"). The second operand ("SecondType") is a constant, an open
// image, a curve of an open graph (named by the text key of plotList) or an open cube whose
// planes are matched by index, wavelength or exposure time. The cube arithmetic front-end
// computes in its own thread and reports the end to the node.
class KuiSeqNodeArithmetic : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    explicit KuiSeqNodeArithmetic(IKuiSequencer* sequencer);
    ~KuiSeqNodeArithmetic() override;

    KuiSeqNode* clone() const override;
    bool edit(QWidget* parent) override;
    void updateValidity() override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // The curves of the open graph windows, in window creation order and curve order: key
    // "window title: curve name (curve info)" (the title without a leading "[*]") to (graph
    // window id, curve index); a later curve with the same key replaces the earlier one.
    // icons, when given, receives the icon of the curve each key names.
    static QMap<QString, QPair<int, int>> plotList(QMap<QString, QIcon>* icons = nullptr);
    // Replaces the choices of "SecondSpectrum" by the keys of plotList, keeping the chosen
    // plot current (none when it is gone).
    void refreshSpectrumChoice();

    // The symbol of an operator code in the description; "?" outside the table.
    static QString operatorSymbol(int code);
    // Operator codes offered (0 Add ... 11 Equal); concatenation is not.
    static constexpr int operatorCount = 12;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeArithmetic(const KuiSeqNodeArithmetic& other);
};

#endif // KUISEQNODEARITHMETIC_H
