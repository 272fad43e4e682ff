#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The six numbered save-state slots of one game: their files in the save directory, named after
// the content, and the list QML shows. It also writes and reads the state files for the game view,
// so that the file handling lives in one place. GUI thread.

namespace Zarvo {

struct LibretroSymbols;

class SaveStateManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY locationChanged)
    Q_PROPERTY(QString gamePath READ gamePath WRITE setGamePath NOTIFY locationChanged)
    Q_PROPERTY(QVariantList states READ states NOTIFY statesChanged)
    Q_PROPERTY(int slotCount READ slotCount CONSTANT)

public:
    static constexpr int SlotCount = 6;

    explicit SaveStateManager(QObject *parent = nullptr);

    QString directory() const { return m_directory; }
    void setDirectory(const QString &directory);
    QString gamePath() const { return m_gamePath; }
    void setGamePath(const QString &path);
    QVariantList states() const { return m_states; }
    int slotCount() const { return SlotCount; }

    /// Empty for a slot outside 1 to 6 or while the directory or content is unknown.
    Q_INVOKABLE QString pathForSlot(int slot) const;
    Q_INVOKABLE bool hasState(int slot) const;
    Q_INVOKABLE QDateTime modifiedAt(int slot) const;
    Q_INVOKABLE void refresh();
    bool ensureDirectory() const;

    /// Takes a snapshot of the running core into `path`. The old file stays whole until the new
    /// one is complete on the disk, so a failed write (a full disk) loses no state.
    static bool storeState(const LibretroSymbols &core, const QString &path, QString *error);
    /// Gives the state in `path` back to the running core.
    static bool restoreState(const LibretroSymbols &core, const QString &path, QString *error);

signals:
    void locationChanged();
    void statesChanged();

private:
    QVariantList buildStates() const;

    QString m_directory;
    QString m_gamePath;
    QVariantList m_states;
};

} // namespace Zarvo
