#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>

#include <cstdint>

// Records what the sandbox's sound server plays ("out.monitor"), as interleaved stereo int16 at
// 48000 Hz, while the test runs; only a recording proves that sound was played.

namespace Zarvo::Test {

class SoundRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr int rate = 48000;

    explicit SoundRecorder(QObject *parent = nullptr);
    ~SoundRecorder() override;

    /// Starts recording; false with `error` set when the recorder does not run.
    bool start(QString *error);
    void stop();

    /// Frames recorded so far.
    qsizetype frames();
    /// The recording from `fromFrame` on, interleaved.
    QByteArray samplesFrom(qsizetype fromFrame);
    /// The last `count` frames, interleaved.
    QByteArray lastFrames(qsizetype count);

private:
    void collect();

    QProcess m_process;
    QByteArray m_recording;
};

} // namespace Zarvo::Test
