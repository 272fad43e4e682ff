#pragma once

#include "input/InputManager.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QWindow;

namespace Zarvo {

/// Lets a controller drive ordinary QML menus: each menu action of its `source` becomes a key
/// press and release (arrows, Return, Escape, Page Up, Page Down) delivered to `target`, or to
/// the focus window when no target is set. GUI thread only.
class MenuNavigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Zarvo::InputManager *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QWindow *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit MenuNavigator(QObject *parent = nullptr);
    ~MenuNavigator() override;

    InputManager *source() const;
    void setSource(InputManager *source);
    bool isActive() const;
    void setActive(bool active);
    QWindow *target() const;
    void setTarget(QWindow *window);

    Q_INVOKABLE static int keyForAction(int action);
    Q_INVOKABLE void sendAction(int action);

signals:
    void sourceChanged();
    void activeChanged();
    void targetChanged();
    void keySent(int key);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
