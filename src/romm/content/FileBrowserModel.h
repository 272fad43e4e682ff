/*
 * Declares the list model behind a file picker in QML: rows carry one entry each, and the
 * properties describe the place those rows belong to. The properties path, roots, atRootList,
 * canGoUp and truncated share pathChanged, so a binding to one of them is read again on that
 * signal, while count, errorString and the two filters have their own. QML moves by writing path
 * or by calling the invokable methods, and the state sits behind a private pointer.
 */
#pragma once

#include <QAbstractListModel>
#include <QFileInfo>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

/// The rows of an in-application folder and file picker: the root places, then one folder at a
/// time, folders first, at most kMaxEntries rows. GUI thread; lists synchronously.
class FileBrowserModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QVariantList roots READ roots NOTIFY pathChanged)
    Q_PROPERTY(bool atRootList READ atRootList NOTIFY pathChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY pathChanged)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY showHiddenChanged)
    Q_PROPERTY(bool directoriesOnly READ directoriesOnly WRITE setDirectoriesOnly NOTIFY
                   directoriesOnlyChanged)
    Q_PROPERTY(bool truncated READ truncated NOTIFY pathChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    enum Roles {
        // Counting starts above Qt::UserRole, so the values up to Qt::UserRole + 6 stay clear of
        // the roles that Qt uses itself.
        NameRole = Qt::UserRole + 1,
        PathRole,
        IsDirRole,
        IsSymLinkRole,
        SizeRole,
        ModifiedRole,
    };
    Q_ENUM(Roles)

    static constexpr int kMaxEntries = 2000;

    explicit FileBrowserModel(QObject *parent = nullptr);
    // Must be defined where Private is a complete type, because std::unique_ptr cannot delete an
    // incomplete one.
    ~FileBrowserModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString path() const;
    void setPath(const QString &path);
    QVariantList roots() const;
    bool atRootList() const;
    bool canGoUp() const;
    bool showHidden() const;
    void setShowHidden(bool show);
    bool directoriesOnly() const;
    void setDirectoriesOnly(bool only);
    bool truncated() const;
    int count() const;
    QString errorString() const;

    /// Roots chosen by the host's code in place of the platform's; the current folder stays.
    void setRootsOverride(const QVariantList &roots);

    Q_INVOKABLE bool enter(int row);
    Q_INVOKABLE void up();
    Q_INVOKABLE bool setRoot(int index);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void pathChanged();
    void showHiddenChanged();
    void directoriesOnlyChanged();
    void countChanged();
    void errorStringChanged();
    void failed(const QString &path, const QString &reason);

private:
    void relist();
    void setError(const QString &error);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
