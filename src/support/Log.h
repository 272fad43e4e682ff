#pragma once

#include <QString>
#include <QStringList>

class QObject;

// The process-wide log file. Every message of the library and of the host reaches it through Qt's
// message handler, one flushed line each; standard output and standard error are pointed at the
// same file, so what a core or a system library prints lands there too. Safe from any thread.

namespace Zarvo::Log {

/// Opens the file named by the first "--log=" argument (none when that names nothing), else
/// Zarvo/logs/zarvo.log under the generic data location, keeping the previous one as ".1".
void install(const QStringList &arguments);

/// The open log file's name; empty when none is open.
QString path();

/// A POSIX descriptor of the log file for raw writers, or -1.
int rawFd();

/// Start-up diagnostics for the host to call once; they do nothing while no log file is open.
void logStartupFacts();
void logPlatformFacts();
void watchSceneGraph(QObject *window);

} // namespace Zarvo::Log
