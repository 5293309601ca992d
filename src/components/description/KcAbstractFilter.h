#ifndef KCABSTRACTFILTER_H
#define KCABSTRACTFILTER_H

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

// Filter type codes; the names are also how cubes record which kind of filter
// produced them.
enum t_FilterType {
    FilterTransmission = 0,
    FilterReflexion = 1,
    FilterBroadband = 2,
    FilterStatic = 3,
    FilterStaticBroadband = 4
};

// Image registration coefficients of a filter, kept as read from the configuration.
struct KcFilterRegistration
{
    QVector<double> scaleHorizontal;
    QVector<double> scaleVertical;
    QVector<double> translateHorizontal;
    QVector<double> translateVertical;
};

// Base of every optical filter model: name, type code, band width and registration.
class KcAbstractFilter : public QObject
{
    Q_OBJECT
public:
    KcAbstractFilter(const QString& name, double fwhm, const KcFilterRegistration& registration, int type);
    ~KcAbstractFilter() override;

    QString getName() const { return m_name; }
    int getType() const { return m_type; }
    double getFwhm() const { return m_fwhm; }
    KcFilterRegistration getRegistration() const { return m_registration; }

    // Name of a type code; empty for a code without a name.
    static QString typeToString(int type);
    // Code whose name equals the text exactly (case-sensitive); 0 when none does,
    // with *ok telling the two apart.
    static int typeFromString(const QString& name, bool* ok = nullptr);

private:
    QString m_name;
    int m_type;
    double m_fwhm;
    KcFilterRegistration m_registration;
};

#endif // KCABSTRACTFILTER_H
