/*
 * Runs parec as a child process and gathers its raw output in one growing buffer. Both the
 * ready-read signal and each query move waiting bytes into that buffer, and the queries then cut
 * it into whole frames.
 */
#include "support/SoundRecorder.h"

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

SoundRecorder::SoundRecorder(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &SoundRecorder::collect);
}

SoundRecorder::~SoundRecorder()
{
    stop();
}

bool SoundRecorder::start(QString *error)
{
    m_recording.clear();
    m_process.start(u"parec"_s,
                    {u"-d"_s, u"out.monitor"_s, u"--raw"_s, u"--format=s16le"_s,
                     u"--rate=%1"_s.arg(rate), u"--channels=2"_s, u"--latency-msec=20"_s});
    if (!m_process.waitForStarted(5000)) {
        *error = m_process.errorString();
        return false;
    }
    return true;
}

void SoundRecorder::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Asks politely first; a recorder still running after five seconds is killed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void SoundRecorder::collect()
{
    m_recording += m_process.readAllStandardOutput();
}

qsizetype SoundRecorder::frames()
{
    collect();
    // A frame is two channels of two bytes, so 10 bytes count as 2 frames.
    return m_recording.size() / 4;
}

QByteArray SoundRecorder::samplesFrom(qsizetype fromFrame)
{
    collect();
    // Leaves out a frame that has arrived only in part.
    const qsizetype whole = m_recording.size() / 4 * 4;
    return m_recording.mid(fromFrame * 4, whole - fromFrame * 4);
}

QByteArray SoundRecorder::lastFrames(qsizetype count)
{
    return samplesFrom(qMax<qsizetype>(0, frames() - count));
}

} // namespace Zarvo::Test
