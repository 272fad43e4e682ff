#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// Keeps the battery-backed save RAM of one game in one file: restores it into the core when a
// session starts, writes it back while it changes, and once more when the session ends. The file
// is replaced whole or not at all, and a save that could not be restored is never overwritten:
// that session writes to "<save>.unrestored-<ms>" beside it, which it names once through
// errorOccurred, and which `flushed` reports as the path written. A session belongs to the load of
// the game it restored into: once that game is unloaded or replaced (a restart by unload and load
// included) the autosave stops and writes go beside the save in the same way, until a new restore.
// GUI thread, like the frame loop, so the RAM is read between two core frames.

namespace Zarvo {

class GameView;

class SramManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("emulation/GameView.h")
    Q_PROPERTY(Zarvo::GameView *gameView READ gameView WRITE setGameView NOTIFY gameViewChanged)
    Q_PROPERTY(QString sramPath READ sramPath WRITE setSramPath NOTIFY sramPathChanged)
    Q_PROPERTY(int autosaveIntervalSeconds READ autosaveIntervalSeconds WRITE
                   setAutosaveIntervalSeconds NOTIFY autosaveIntervalChanged)
    Q_PROPERTY(bool supportedByCore READ isSupportedByCore NOTIFY supportChanged)

public:
    explicit SramManager(QObject *parent = nullptr);
    ~SramManager() override;

    GameView *gameView() const;
    void setGameView(GameView *view);
    QString sramPath() const;
    void setSramPath(const QString &path);
    int autosaveIntervalSeconds() const;
    void setAutosaveIntervalSeconds(int seconds);

    Q_INVOKABLE bool isSupportedByCore() const;
    /// 0 unless the bound view has a game loaded: real cores crash when asked without one.
    Q_INVOKABLE qlonglong sramSize() const;
    /// Reads at most the core's save memory: a longer file is cut there, a shorter one is
    /// followed by zeros.
    Q_INVOKABLE bool restore();
    Q_INVOKABLE bool flush(bool force = false);
    Q_INVOKABLE void beginSession();
    /// Stops the autosaves and writes the save a last time; false when that write failed.
    Q_INVOKABLE bool endSession();
    Q_INVOKABLE QString lastWrittenHash() const;

    QByteArray readSram() const;

signals:
    void gameViewChanged();
    void sramPathChanged();
    void autosaveIntervalChanged();
    void supportChanged();
    void restored(const QString &path, qlonglong bytes);
    void flushed(const QString &path, qlonglong bytes);
    void errorOccurred(const QString &message);

protected:
    virtual qint64 rawSramSize() const;
    virtual void *rawSramData() const;

private:
    bool fail(const QString &message);
    /// The view now holds another load than the one this session restored into.
    bool lostItsGame() const;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
