#ifndef KUISYSTEMWIDGET_H
#define KUISYSTEMWIDGET_H

#include "operation/KcComponentId.h"

#include <QWidget>

class KuiSystemDelegate;
class KuiSystemModel;
class KuiSystemView;

// The content of a connected system's dock: the explorer view with its delegate over the
// system's model, every proxy's row expanded. It owns the view, the delegate and the model,
// so closing the dock releases the whole tree and the proxies its rows hold; an editor still
// open is dropped, not committed.
class KuiSystemWidget : public QWidget
{
    Q_OBJECT
public:
    KuiSystemWidget(const KcComponentId& systemId, KuiSystemModel* model, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiSystemWidget() override;

    KcComponentId systemId() const { return m_systemId; }
    KuiSystemView* view() const { return m_view; }
    KuiSystemModel* model() const { return m_model; }
    KuiSystemDelegate* delegate() const { return m_delegate; }

private:
    KcComponentId m_systemId;
    KuiSystemView* m_view;
    KuiSystemModel* m_model;
    KuiSystemDelegate* m_delegate;
};

#endif // KUISYSTEMWIDGET_H
