#include "support/MessageLog.h"

#include <QMutex>

namespace Zarvo::Test::MessageLog {
namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        const QMutexLocker lock(&g_mutex);
        g_lines << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

void install()
{
    g_previous = qInstallMessageHandler(record);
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

} // namespace Zarvo::Test::MessageLog
