/*
 * Adds a presenter and its recorded snapshots to a pipeline device that lives in its own temporary
 * home. The base classes build the home, then the pipeline with its QML window; the constructor
 * body then attaches the presenter, and the accessors read the newest snapshot.
 */
#pragma once

// A device with every component of the launch pipeline, with a presenter on its coordinator that
// keeps every snapshot it posts.

#include "launch/LaunchPresenter.h"
#include "support/PipelineDevice.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace Zarvo::Test {

// A base class rather than a member, because bases are built before members and the pipeline's
// constructor already needs the path. Being the first base, it is also destroyed last.
struct DeviceHome
{
    QTemporaryDir home;
};

struct Device : DeviceHome, PipelineDevice
{
    explicit Device(const RommStandIn &server)
        : PipelineDevice(server, home.path(), R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    width: 320; height: 288; visible: true
    GameView { objectName: "view"; anchors.fill: parent }
}
)")
    {
        presenter.setCoordinator(&coordinator);
        QObject::connect(&presenter, &LaunchPresenter::snapshotPosted, &presenter,
                         [this](const QString &json) {
                             snapshots << QJsonDocument::fromJson(json.toUtf8()).object();
                         });
    }

    // With no snapshot yet this is an empty object.
    QJsonObject last() const { return snapshots.value(snapshots.size() - 1); }
    QJsonObject panel() const { return last().value("overlay").toObject(); }
    QJsonArray toastList() const { return last().value("toasts").toArray(); }

    LaunchPresenter presenter;
    QList<QJsonObject> snapshots;
};

} // namespace Zarvo::Test
