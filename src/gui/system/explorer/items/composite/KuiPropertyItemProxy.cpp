/*
 * Turns the operations of a proxy into editable rows and carries edits back to the device.
 * buildOperationItem picks the row class from the type of the operation's entry and connects the
 * row both ways. An edit reaches slotExecOperation, which wraps the value in an entry of the
 * matching type and executes it. If the device refuses, the row is set back to what the device
 * reports and a dialog tells the user.
 */
#include "KuiPropertyItemProxy.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/explorer/items/KuiPropertyItemBool.h"
#include "gui/system/explorer/items/KuiPropertyItemChoice.h"
#include "gui/system/explorer/items/KuiPropertyItemFloatNum.h"
#include "gui/system/explorer/items/KuiPropertyItemIntNum.h"
#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"
#include "operation/KcOpEntryDbl.h"
#include "operation/KcOpEntryInt.h"
#include "system/proxy/KcProxy.h"
#include "util/KLog.h"

#include <QCoreApplication>

#include <memory>

KuiPropertyItemProxy::KuiPropertyItemProxy(const QString& name, KuiSystemModel* model, KuiPropertyItem* parent)
    : KuiPropertyItem(name, QVariant(), model, parent)
{
}

KuiPropertyItemProxy::~KuiPropertyItemProxy() = default;

int KuiPropertyItemProxy::setProxy(QSharedPointer<KcProxy> proxy)
{
    if (!proxy)
        return -1;
    // Must come before the loop, because buildOperationItem returns at once without a proxy.
    m_proxy = proxy;
    const QList<KcOperation> operations = m_proxy->operations();
    for (const KcOperation& operation : operations)
        buildOperationItem(operation, model());
    applyOperationFlags(operations);
    return 0;
}

// An operation without an entry gets no row: dynamic_cast of a null pointer gives null, so every
// test fails and the last branch returns. An entry of some other type ends there too.
void KuiPropertyItemProxy::buildOperationItem(const KcOperation& operation, KuiSystemModel* model)
{
    if (!m_proxy)
        return;
    KcProxy* proxy = m_proxy.data();
    const QString name = operation.name();
    const KcOpEntry* entry = operation.entry();
    QVariant current;
    // A result of 0 means the device answered. Otherwise the row starts from the default in the
    // entry, or from the first choice.
    const bool answered = entry && proxy->getValue(name, current) == 0;
    QString toolTip = operation.toolTip();
    KuiPropertyItem* item = nullptr;

    if (const auto* choice = dynamic_cast<const KcOpEntryChoice*>(entry)) {
        // Without choices there is nothing to select, and first() below requires a list that is
        // not empty.
        if (choice->choices().isEmpty())
            return;
        auto* row = new KuiPropertyItemChoice(name, answered ? current.toString() : choice->choices().first(),
                                              choice->choices(), model, this);
        connect(proxy, &KcProxy::sigUpdateList, row, &KuiPropertyItemChoice::slotUpdateList);
        item = row;
    } else if (const auto* flag = dynamic_cast<const KcOpEntryBool*>(entry)) {
        item = new KuiPropertyItemBool(name, flag->trueText(), flag->falseText(),
                                       answered ? current.toBool() : flag->value(), model, this);
    } else if (const auto* integer = dynamic_cast<const KcOpEntryInt*>(entry)) {
        auto* row = new KuiPropertyItemIntNum(name, answered ? current.toInt() : integer->value(), model, this);
        QPair<int, int> range(0, 0);
        if (proxy->getIntRange(name, range) == 0) {
            row->setRange(range.first, range.second);
            // The range is added to the operation's own tip: 0 and 255 append " { 0; 255 }".
            toolTip += QStringLiteral(" { %1; %2 }").arg(range.first).arg(range.second);
        }
        connect(proxy, qOverload<QString, int, int>(&KcProxy::sigUpdateRange), row,
                qOverload<QString, int, int>(&KuiPropertyItemIntNum::slotUpdateRange));
        item = row;
    } else if (const auto* number = dynamic_cast<const KcOpEntryDbl*>(entry)) {
        auto* row = new KuiPropertyItemFloatNum(name, answered ? current.toDouble() : number->value(), model, this);
        QPair<double, double> range(0.0, 0.0);
        int decimals = 1;
        if (proxy->getDoubleRange(name, range, decimals) == 0) {
            row->setDecimals(decimals);
            row->setRange(range.first, range.second);
            // The decimals are read back from the row, so the tip shows the precision the row
            // holds: with two decimals, 0 and 1.5 become " { 0.00; 1.50 }".
            toolTip += QStringLiteral(" { %1; %2 }")
                           .arg(QString::number(range.first, 'f', row->decimals()),
                                QString::number(range.second, 'f', row->decimals()));
        }
        connect(proxy, qOverload<QString, double, double>(&KcProxy::sigUpdateRange), row,
                qOverload<QString, double, double>(&KuiPropertyItemFloatNum::slotUpdateRange));
        item = row;
    } else {
        return;
    }

    bool available = true;
    // If the availability query fails, the row's enabled state is left as it is.
    if (proxy->isAvailable(name, available) == 0)
        item->setEnabled(available);
    item->setToolTip(toolTip);
    appendChild(item);
    // Connected only now, when the row already holds its starting value, so that filling it is not
    // taken for an edit and sent to the device.
    connect(item, &KuiPropertyItem::sigValueChanged, this, &KuiPropertyItemProxy::slotExecOperation);
    connect(proxy, &KcProxy::sigStateChanged, item,
            qOverload<QString, QVariant>(&KuiPropertyItem::slotUpdateValue));
    connect(proxy, &KcProxy::sigUpdateAvailable, item,
            qOverload<QString, bool>(&KuiPropertyItem::slotUpdateEnability));
}

// Works only as a slot: sender() is null in a direct call, which then does nothing. The row's
// class decides the entry type, and qobject_cast accepts derived classes, so a KuiPropertyItemTime
// row is sent as a double in seconds.
void KuiPropertyItemProxy::slotExecOperation(QVariant value)
{
    auto* item = qobject_cast<KuiPropertyItem*>(sender());
    if (!item || !m_proxy)
        return;
    std::unique_ptr<KcOpEntry> entry;
    if (qobject_cast<KuiPropertyItemChoice*>(item)) {
        if (!value.canConvert<QString>()) {
            KLOG_FAILURE(QStringLiteral("Unable to convert variant value to QString"));
            return;
        }
        // The row supplies just the selected text, so the entry is a list of that one choice with
        // index 0.
        entry = std::make_unique<KcOpEntryChoice>(QStringList{value.toString()}, 0);
    } else if (qobject_cast<KuiPropertyItemBool*>(item)) {
        if (!value.canConvert<bool>()) {
            KLOG_FAILURE(QStringLiteral("Unable to convert variant value to Boolean"));
            return;
        }
        entry = std::make_unique<KcOpEntryBool>(QStringLiteral("Enabled"), QStringLiteral("Disabled"), value.toBool());
    } else if (qobject_cast<KuiPropertyItemIntNum*>(item)) {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok) {
            KLOG_FAILURE(QStringLiteral("Unable to convert variant value to Int"));
            return;
        }
        entry = std::make_unique<KcOpEntryInt>(number);
    } else if (qobject_cast<KuiPropertyItemFloatNum*>(item)) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok) {
            KLOG_FAILURE(QStringLiteral("Unable to convert variant value to Double"));
            return;
        }
        entry = std::make_unique<KcOpEntryDbl>(number);
    }
    // A copy of the key, so the messages further down do not need the row.
    const QString key = item->key();
    // Reached without an entry when the row is of none of the four classes, for example a plain
    // text row.
    if (!entry) {
        KLOG_FAILURE(QStringLiteral("Failure to process operation (%1) with this parameter (%2)")
                         .arg(key, value.toString()));
        return;
    }
    // The proxy stays alive for the call even if the row goes meanwhile.
    const QSharedPointer<KcProxy> proxy = m_proxy;
    // release() gives up the unique_ptr's hold, and the raw pointer passes to the operation.
    const KcOperation operation(key, entry.release());
    if (proxy->execute(operation, true) == 0)
        return;
    KLOG_FAILURE(QStringLiteral("Failure to execute operation \"%1\" with value \"%2\"").arg(key, value.toString()));
    // The row shows what the device really holds, not the value it refused; a proxy with no
    // state to report (a stage's relative move) leaves the value unset, and the row as it is.
    QVariant held;
    if (proxy->getValue(key, held) == 0 && held.isValid())
        item->slotUpdateValue(held);
    const QString message = QStringLiteral("<h3>Device \"%1\" isn't working properly.</h3>")
                                .arg(proxy->componentId().componentName().toHtmlEscaped())
                            + QStringLiteral("<p>Make sure the device is turned on and connected to the computer.</p>")
                            + QStringLiteral("<p>Check Health Report for more details.</p>");
    // Handles pending events, such as repaints, before the dialog opens. These can run arbitrary
    // slots, so the row is not used from here on.
    QCoreApplication::processEvents();
    KuiDialogs::critical(KuiCorvaneApp::instance(), QStringLiteral("System Error"), message, QMessageBox::Ok);
}
