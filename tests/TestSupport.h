#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QByteArray>
#include <QString>

#include <functional>

namespace testsupport {

// Whole content of a file (empty when it cannot be read).
QByteArray readFile(const QString& path);

// Processes Qt events until the predicate holds or the time runs out; returns the predicate.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 10000);

} // namespace testsupport

#endif // TESTSUPPORT_H
