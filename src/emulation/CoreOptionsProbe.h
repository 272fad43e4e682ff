#pragma once

#include "emulation/CoreOptionsModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// Lists the options of a core that is not running: opens the library privately, lets the core
// declare its options without a game, and closes it again; a core that declares nothing without a
// game, or one that is running right now, is shown with the definitions remembered from its last
// run. Values changed through its model apply the next time the core runs. GUI thread.

namespace Zarvo {

class CoreLoader;
class EnvironmentHandler;

class CoreOptionsProbe : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Zarvo::CoreOptionsModel *options READ options CONSTANT)
    Q_PROPERTY(QString coreName READ coreName NOTIFY finished)
    Q_PROPERTY(QString error READ error NOTIFY finished)
    Q_PROPERTY(bool fromMemory READ fromMemory NOTIFY finished)
    Q_PROPERTY(bool probing READ probing NOTIFY probingChanged)

public:
    explicit CoreOptionsProbe(QObject *parent = nullptr);
    ~CoreOptionsProbe() override;

    Q_INVOKABLE bool probe(const QString &corePath);
    Q_INVOKABLE void clear();

    CoreOptionsModel *options() const;
    QString coreName() const { return m_coreName; }
    QString error() const { return m_error; }
    bool fromMemory() const { return m_fromMemory; }
    bool probing() const { return m_probing; }

signals:
    void finished();
    void probingChanged();

private:
    bool finish(const QString &error, bool result);
    bool recall();

    std::unique_ptr<CoreLoader> m_loader;
    std::unique_ptr<EnvironmentHandler> m_handler;
    std::unique_ptr<CoreOptionsModel> m_options;
    QString m_coreName;
    QString m_error;
    bool m_probing = false;
    bool m_fromMemory = false;
};

} // namespace Zarvo
