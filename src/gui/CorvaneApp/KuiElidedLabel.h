#ifndef KUIELIDEDLABEL_H
#define KUIELIDEDLABEL_H

#include <QLabel>

// A label that shortens its text with an ellipsis to fit its width, and never grows wider
// than the whole text.
class KuiElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit KuiElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = Qt::WindowFlags());

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    void elide(int width, Qt::TextElideMode mode);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_fullText;
    Qt::TextElideMode m_mode;
};

#endif // KUIELIDEDLABEL_H
