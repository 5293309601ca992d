#ifndef KCOPENTRY_H
#define KCOPENTRY_H

#include <QString>
#include <QVariant>

// The typed value of an operation. Editors choose their widget from the kind code:
// 0 bool, 1 choice, 2 double, 3 int.
class KcOpEntry
{
public:
    enum Kind { Bool = 0, Choice = 1, Double = 2, Int = 3 };

    virtual ~KcOpEntry();
    // A new heap copy with the same fields; the caller owns it.
    virtual KcOpEntry* clone() const = 0;
    virtual int type() const = 0;
    virtual QString toString() const = 0;
    virtual QVariant toVariant() const = 0;

protected:
    KcOpEntry() = default;
    KcOpEntry(const KcOpEntry&) = default;
    KcOpEntry& operator=(const KcOpEntry&) = default;
};

#endif // KCOPENTRY_H
