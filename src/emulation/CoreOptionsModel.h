#pragma once

#include "support/HeldSignals.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QVector>
#include <QtQml/qqmlregistration.h>

// The visible options of one environment handler with their current values, for QML. A value the
// core does not offer is refused. GUI thread.

namespace Zarvo {

class EnvironmentHandler;

class CoreOptionsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        KeyRole = Qt::UserRole + 1,
        LabelRole,
        InfoRole,
        ValuesRole,
        CurrentRole,
    };
    Q_ENUM(Roles)

    explicit CoreOptionsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE void resetToDefaults();

    void setHandler(EnvironmentHandler *handler);
    EnvironmentHandler *handler() const;
    /// Held while the core runs: the core declares and changes its options from inside its own
    /// calls, and the list reaches the host only after they return.
    HeldSignals &heldSignals() { return m_heldSignals; }

signals:
    void countChanged();

private slots:
    void reload();
    void onOptionChanged(const QString &key);

private:
    QPointer<EnvironmentHandler> m_handler;
    QVector<int> m_rows; ///< per row, the index of its definition in the handler's list
    HeldSignals m_heldSignals;
};

} // namespace Zarvo
