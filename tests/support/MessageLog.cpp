/*
 * Records the text of each Qt message in a list guarded by a mutex, then passes the message to the
 * handler that was installed before. The queries filter a copy of that list, so none holds the
 * lock while it searches.
 */
#include "support/MessageLog.h"

#include <QMutex>

using namespace Qt::StringLiterals;

namespace Zarvo::Test::MessageLog {
namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        // The lock ends before the previous handler runs, so a slow handler does not keep other
        // threads from logging or reading.
        const QMutexLocker lock(&g_mutex);
        g_lines << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

void install()
{
    const QtMessageHandler previous = qInstallMessageHandler(record);
    // Installed twice, the log would hand each message to itself for ever.
    if (previous != record)
        g_previous = previous;
}

void clear()
{
    const QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

QStringList lines()
{
    const QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList startingWith(const QString &opening)
{
    QStringList found;
    for (const QString &line : lines())
        if (line.startsWith(opening))
            found << line;
    return found;
}

QStringList validationErrors()
{
    QStringList errors = startingWith(u"vkDebug:"_s);
    errors.removeIf([](const QString &line) { return !line.contains(u"Validation Error"); });
    return errors;
}

} // namespace Zarvo::Test::MessageLog
