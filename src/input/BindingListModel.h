#pragma once

#include "input/InputMapping.h"

#include <QAbstractListModel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace Zarvo {

/// The bindings of one port as 28 fixed rows: the 16 RetroPad buttons, the 8 stick directions
/// and the 4 stick axes, kept current through the mapping's signals. `mapping` is usually the
/// game view's own object, set once from a script: when it goes, the model shows names only and
/// says so. GUI thread only.
class BindingListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Zarvo::InputMapping *mapping READ mapping WRITE setMapping NOTIFY mappingChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)

public:
    static constexpr int JOYPAD_ROWS = 16;
    static constexpr int ANALOG_ROWS = 8;
    static constexpr int AXIS_ROWS = 4;
    static constexpr int ROW_COUNT = JOYPAD_ROWS + ANALOG_ROWS + AXIS_ROWS;

    enum class Kind { Joypad = 0, AnalogKey = 1, AnalogAxis = 2 };
    Q_ENUM(Kind)

    enum Roles {
        KindRole = Qt::UserRole + 1,
        IndexRole,
        LabelRole,
        CoreLabelRole,
        BindingTextRole,
        BoundRole,
        ConflictedRole,
    };
    Q_ENUM(Roles)

    explicit BindingListModel(QObject *parent = nullptr);

    InputMapping *mapping() const { return m_mapping.data(); }
    void setMapping(InputMapping *mapping);
    int port() const { return m_port; }
    void setPort(int port);

    Q_INVOKABLE int rowFor(int kind, int index) const;
    Q_INVOKABLE bool isBound(int kind, int index) const;
    Q_INVOKABLE bool isConflicted(int index) const;
    Q_INVOKABLE QString bindingTextFor(int kind, int index) const;
    Q_INVOKABLE QString labelFor(int kind, int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void mappingChanged();
    void portChanged();

private:
    void refreshRow(int row);
    void refreshConflicts();

    QPointer<InputMapping> m_mapping;
    int m_port = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace Zarvo
