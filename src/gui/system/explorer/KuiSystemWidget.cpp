#include "KuiSystemWidget.h"

#include "KuiSystemDelegate.h"
#include "KuiSystemModel.h"
#include "KuiSystemView.h"

#include <QGridLayout>

KuiSystemWidget::KuiSystemWidget(const KcComponentId& systemId, KuiSystemModel* model, QWidget* parent,
                                 Qt::WindowFlags flags)
    : QWidget(parent, flags), m_systemId(systemId), m_view(new KuiSystemView(nullptr)), m_model(model),
      m_delegate(new KuiSystemDelegate(m_view, nullptr))
{
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    if (m_model) {
        for (int row = 0;; ++row) {
            const QModelIndex index = m_model->index(row, 0);
            if (!index.isValid())
                break;
            m_view->expand(index);
        }
    }
    m_view->resizeColumnToContents(0);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(m_view, 0, 0, 1, 1);
}

KuiSystemWidget::~KuiSystemWidget()
{
    // The delegate goes first: an editor still open loses its focus while the view is torn
    // down, and the delegate would otherwise commit it and reset the half-destroyed view.
    delete m_delegate;
    delete m_view;
    delete m_model;
}
