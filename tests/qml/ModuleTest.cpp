/*
 * Loads QML documents that import the Zarvo module through one shared engine and checks what comes
 * out of them. One root object, built before the first test, exposes Theme and Icons values as
 * plain properties for two of the tests to read. The remaining tests build short-lived objects
 * through create(), which hands back the object or the engine's error text. Table rows decide
 * which elements are loaded and which are tried without the object they depend on.
 */
#include "support/Log.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// Links only the installed form of the library: the module must come with it, with no import
// path and no file on disk.
class ModuleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void themeHasItsFormulas();
    void everyIconIsAGlyphOfTheFont();
    void everyElementAndFileLoads_data();
    void everyElementAndFileLoads();
    void requestsAreNotCreatable();
    void refusesWithoutItsPartner_data();
    void refusesWithoutItsPartner();

private:
    std::unique_ptr<QObject> create(const QByteArray &body, QString *error = nullptr);

    QQmlEngine m_engine;
    // Declared after the engine, so it is destroyed first: members go in reverse order, and an
    // object made by an engine must not outlive it.
    std::unique_ptr<QObject> m_root;
};

void ModuleTest::initTestCase()
{
    // A host calls at least the start-up functions, which is what keeps the library linked.
    QVERIFY(Zarvo::Log::path().isEmpty());
    QQmlComponent component(&m_engine);
    component.setData(R"(
        import QtQuick
        import Zarvo
        Item {
            property QtObject icons: Icons
            property int cell: Theme.coverCellHeightFor(Theme.coverCellWidth)
            property int wideCell: Theme.coverCellHeightFor(300)
            property int platformCell: Theme.platformCellHeightFor(Theme.platformCellWidth)
            property IconLabel label: IconLabel { text: Icons.play }
        })"_ba,
                      QUrl(u"inline.qml"_s));
    // create() gives null when the document has an error, and otherwise an object the caller owns.
    // A failed check here makes Qt Test skip the test functions, so they can use m_root without
    // testing it.
    m_root.reset(component.create());
    QVERIFY2(m_root, qPrintable(component.errorString()));
}

void ModuleTest::themeHasItsFormulas()
{
    QCOMPARE(m_root->property("cell").toInt(), 297);
    QCOMPARE(m_root->property("wideCell").toInt(), 437);
    QCOMPARE(m_root->property("platformCell").toInt(), 185);
    auto *label = m_root->property("label").value<QObject *>();
    QVERIFY(label);
    QCOMPARE(label->property("font").value<QFont>().family(), u"Zarvo Icons"_s);
}

void ModuleTest::everyIconIsAGlyphOfTheFont()
{
    auto *icons = m_root->property("icons").value<QObject *>();
    QVERIFY(icons);
    QCOMPARE(icons->property("family").toString(), u"Zarvo Icons"_s);
    QVERIFY(icons->property("ready").toBool());

    QFont font(u"Zarvo Icons"_s);
    font.setPixelSize(48);
    const QFontMetrics metrics(font);
    QStringList names;
    const QMetaObject *type = icons->metaObject();
    // Starting at propertyOffset() leaves out inherited properties. QObject's own objectName is a
    // string too and would otherwise be taken for an icon.
    for (int i = type->propertyOffset(); i < type->propertyCount(); ++i) {
        const QMetaProperty property = type->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (property.metaType().id() != QMetaType::QString || name == "family"_L1)
            continue;
        names << name;

        const QString glyph = property.read(icons).toString();
        // One UTF-16 unit means that at(0) is the whole code point. An icon above 0xFFFF would
        // need a surrogate pair, have size 2 and stop here, before half of it were looked up.
        QCOMPARE(glyph.size(), 1);
        QVERIFY2(metrics.inFontUcs4(glyph.at(0).unicode()), qPrintable(name));

        QImage image(64, 64, QImage::Format_Grayscale8);
        image.fill(0);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, glyph);
        painter.end();
        // A font can map a code point to a blank glyph, so the lookup alone proves little. White
        // text on black must leave more than 20 of the 64 x 64 = 4096 pixels brighter than 128.
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, y).value() > 128;
        }
        QVERIFY2(ink > 20, qPrintable(name));
    }
    // Fails when the loop finds nothing to test, and has to be changed along with the number of
    // icons.
    QCOMPARE(names.size(), 18);
    // The counterpart: a code point that the font lacks is reported as such, so the lookups above
    // are able to fail.
    QVERIFY(!metrics.inFontUcs4(0xE000));
}

std::unique_ptr<QObject> ModuleTest::create(const QByteArray &body, QString *error)
{
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nimport Zarvo\n" + body, QUrl(u"inline.qml"_s));
    std::unique_ptr<QObject> object(component.create());
    if (error)
        *error = component.errorString();
    return object;
}

void ModuleTest::everyElementAndFileLoads_data()
{
    QTest::addColumn<QByteArray>("qml");
    // Every element a host may create, as the library declares them.
    for (const char *element : {"BindingListModel", "CollectionListModel", "CoreDownloader",
                                "CoreOptionsModel", "CoreOptionsProbe",    "CoreResolver",
                                "CoverCache",       "CurrentUser",         "FileBrowserModel",
                                "GameView",         "InputCapture",        "LaunchCoordinator",
                                "LaunchPresenter",  "LocalInstaller",      "LocalLibrary",
                                "MenuNavigator",    "NetworkStatus",       "OfflineRommServer",
                                "PlatformHelper",   "PlatformListModel",   "RomCache",
                                "RomListModel",     "RomShelfModel",       "RommClient",
                                "RommSession",      "RommSnapshot",        "SaveStateManager",
                                "SaveSync",         "ServerReachability",  "SramManager",
                                "UpdateService",    "WebViewController",   "WebViewGamepadFeed"})
        QTest::newRow(element) << QByteArray(element) + " {}";
    QTest::newRow("Theme") << "QtObject { property var theme: Theme }"_ba;
    QTest::newRow("Icons") << "QtObject { property var icons: Icons }"_ba;
    QTest::newRow("IconLabel") << "IconLabel {}"_ba;
    QTest::newRow("ControllerDiagram") << "ControllerDiagram {}"_ba;
    QTest::newRow("InputConfigPanel") << "InputConfigPanel {}"_ba;
}

void ModuleTest::everyElementAndFileLoads()
{
    QFETCH(QByteArray, qml);
    QString error;
    const std::unique_ptr<QObject> object = create(qml, &error);
    QVERIFY2(object, qPrintable(error));
}

void ModuleTest::requestsAreNotCreatable()
{
    QString error;
    // Null alone would also result from an unknown type name. The text shows that the type is
    // known to the module and refuses creation with its own reason.
    QVERIFY(!create("RommRequest {}", &error));
    QVERIFY2(error.contains("Requests come from RommClient"_L1), qPrintable(error));
}

namespace {

// Points to the running test's list, and is null outside the stretch that collects messages. A
// message handler is a plain function without user data, so the target has to be reachable from
// file scope.
QStringList *captured = nullptr;

void capture(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (captured && type >= QtWarningMsg)
        captured->append(message);
}

} // namespace

void ModuleTest::refusesWithoutItsPartner_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QByteArray>("partner"); ///< QML of the partner; "view.x" takes x of a GameView
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("refuses"); ///< false where the element has a use without the partner
    // Each entry gives two cases, one whose partner was never set and one whose partner was set
    // and then destroyed. The 11 entries make 22 cases, with names such as "CurrentUser, client
    // destroyed". An empty partner column marks the first kind.
    const QList<std::tuple<const char *, const char *, const char *, const char *, bool>> rows{
        {"LaunchCoordinator", "client", "RommClient {}", "launch(1)", true},
        {"LaunchPresenter", "coordinator", "LaunchCoordinator {}", "play(1)", true},
        {"CurrentUser", "client", "RommClient {}", "refresh()", true},
        {"ServerReachability", "client", "RommClient {}", "checkNow()", true},
        {"RommSnapshot", "client", "RommClient {}", "capture()", true},
        {"LocalInstaller", "coreDownloader", "CoreDownloader {}", "install('/nowhere.so')", true},
        {"SramManager", "gameView", "GameView {}", "flush(true)", true},
        // Without a client these show the games on the device.
        {"RomListModel", "client", "RommClient {}", "reload()", false},
        {"PlatformListModel", "client", "RommClient {}", "reload()", false},
        // Without the view's controllers a capture still takes keys.
        {"InputCapture", "source", "view.inputManager", "begin(0, 0, 0)", false},
        {"InputCapture", "mapping", "view.inputMapping", "begin(0, 0, 0)", false},
    };
    for (const auto &[element, property, partner, action, refuses] : rows) {
        for (const bool destroyed : {false, true}) {
            QTest::addRow("%s, %s %s", element, property, destroyed ? "destroyed" : "missing")
                << QByteArray(element) << QByteArray(property)
                << (destroyed ? QByteArray(partner) : QByteArray()) << QString::fromLatin1(action)
                << refuses;
        }
    }
}

void ModuleTest::refusesWithoutItsPartner()
{
    QFETCH(QByteArray, element);
    QFETCH(QByteArray, property);
    QFETCH(QByteArray, partner);
    QFETCH(QString, action);
    QFETCH(bool, refuses);
    QString error;
    const std::unique_ptr<QObject> object = create(element + " {}", &error);
    QVERIFY2(object, qPrintable(error));
    const QString name = QString::fromLatin1(property);
    if (!partner.isEmpty()) {
        const bool viaView = partner.startsWith("view.");
        // For "view.inputManager" a GameView is created and mid(5) cuts off "view.", leaving the
        // property name "inputManager". The target then belongs to the view, so destroying the
        // owner has to take it along. In the other rows owner and target are the same object.
        std::unique_ptr<QObject> owner = create(viaView ? "GameView {}"_ba : partner, &error);
        QVERIFY2(owner, qPrintable(error));
        QObject *target =
            viaView ? owner->property(partner.mid(5)).value<QObject *>() : owner.get();
        QVERIFY(target);
        QVERIFY(QQmlProperty::write(object.get(), name, QVariant::fromValue(target)));
        QCOMPARE(QQmlProperty::read(object.get(), name).value<QObject *>(), target);
        owner.reset();
        // No event loop runs between the reset and this read, so the property must be cleared by
        // the destruction itself.
        QCOMPARE(QQmlProperty::read(object.get(), name).value<QObject *>(), nullptr);
    }

    // A message is a warning in the log or a signal of the element that carries a text.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject *type = object->metaObject();
    for (int i = 0; i < type->methodCount(); ++i) {
        const QMetaMethod method = type->method(i);
        if (method.methodType() == QMetaMethod::Signal
            && method.parameterTypes().contains("QString"))
            spies.push_back(std::make_unique<QSignalSpy>(object.get(), method));
    }
    QStringList messages;
    captured = &messages;
    // The handler is swapped for the length of the call and one turn of the event loop, which lets
    // queued signals arrive. No check that can return may stand before the handler is restored:
    // captured would be left pointing to a list that is gone.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    QQmlExpression expression(m_engine.rootContext(), object.get(), action);
    expression.evaluate();
    QTest::qWait(0);
    qInstallMessageHandler(previous);
    captured = nullptr;
    // A mistyped or throwing action ends here instead of looking like a refusal. For the rows that
    // do not refuse, running without an error is all that is asked.
    QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
    for (const auto &spy : spies) {
        for (const QList<QVariant> &arguments : *spy) {
            for (const QVariant &argument : arguments) {
                if (argument.typeId() == QMetaType::QString && !argument.toString().isEmpty())
                    messages.append(argument.toString());
            }
        }
    }
    if (refuses)
        QVERIFY2(!messages.isEmpty(), "refused without a word");
}

QTEST_MAIN(ModuleTest)
#include "ModuleTest.moc"
