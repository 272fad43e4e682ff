#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Zarvo {

// Writes what the library page loads to a newline-delimited JSON file and counts it per path, for
// diagnosis. Entries lose headers and cookies, and the values of anything named like a token, a
// code, a password or a secret, before they reach the disk. GUI thread only.
class BootRecorder
{
public:
    BootRecorder();
    ~BootRecorder();
    BootRecorder(const BootRecorder &) = delete;
    BootRecorder &operator=(const BootRecorder &) = delete;

    bool start(const QString &path);
    void stop();
    [[nodiscard]] bool isRecording() const;
    [[nodiscard]] QString path() const;
    void setScrubHost(const QString &host);
    [[nodiscard]] int entryCount() const;
    void record(const QJsonObject &entry);
    [[nodiscard]] QJsonObject summary() const;

    /// Replaces every all-digit path segment with {id}.
    [[nodiscard]] static QString normalisePath(const QString &path);
    /// The entry as it may be written: nothing secret, and the server's host replaced.
    [[nodiscard]] static QJsonObject sanitise(const QJsonObject &entry, const QString &scrubHost);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
