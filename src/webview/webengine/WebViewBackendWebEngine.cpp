/*
 * Drives a Qt WebEngine view made from QML and reports back through the on... callbacks, which may
 * be left unset. initialize() builds the profile, interceptor, host object and channel; the view
 * follows in createViewIfPossible() once there is a container item too, whichever of the two comes
 * first. Settings that arrive early are kept in Private and applied when their target exists.
 * Calls into the view go by method name through the meta-object system, and the view is handed
 * this object so that it can call the invokable methods. Cookies are mirrored from the store's
 * signals, so requests for them are answered from memory.
 */
#include "webview/webengine/WebViewBackendWebEngine.h"

#include "support/LogCategories.h"
#include "webview/webengine/WebChannelVersion.h"
#include "webview/webengine/WebEngineHostObject.h"
#include "webview/webengine/WebViewExperiments.h"
#include "webview/webengine/ZarvoRequestInterceptor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineScript>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

constexpr auto kViewComponent = "qrc:/zarvo/webview/ZarvoWebEngineView.qml";

// A resource that cannot be opened gives an empty string after a warning, so installScripts()
// carries on with an empty source under that script's name.
QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(zarvoWebView).noquote() << "WebViewBackendWebEngine: resource missing" << path;
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// DocumentCreation runs the script before the page's own scripts, and MainWorld lets it share
// their window object. Subframes are left out, which also keeps the channel key in the bootstrap
// script away from them.
QWebEngineScript documentStartScript(const QString &name, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

QString lifecycleWord(const QVariant &value)
{
    return value.toString();
}

// Name, domain and path together identify a cookie; the value is left out, so a changed value
// counts as the same cookie.
bool sameCookieKey(const QNetworkCookie &a, const QNetworkCookie &b)
{
    return a.name() == b.name() && a.domain() == b.domain() && a.path() == b.path();
}

// Joins four 64-bit numbers from the system's random source, written in base 36. The result holds
// nothing but digits and lower-case letters, so installScripts() can paste it into JavaScript
// source without escaping. Its length varies, up to 4 x 13 = 52 characters, because the parts are
// not padded.
QString newChannelKey()
{
    QString key;
    for (int i = 0; i < 4; ++i)
        key += QString::number(QRandomGenerator::system()->generate64(), 36);
    return key;
}

} // namespace

struct WebViewBackendWebEngine::Private
{
    WebViewBackendServices services;
    // Both items are held by QPointer because QML or the host may destroy them; the pointer then
    // reads as null and the checks before each use still hold.
    QPointer<QQuickItem> container;
    QPointer<QQuickItem> view;
    QQuickWebEngineProfile *profile = nullptr;
    QQmlWebChannel *channel = nullptr;
    WebEngineHostObject *host = nullptr;
    ZarvoRequestInterceptor *interceptor = nullptr;
    QList<QNetworkCookie> cookies;
    // Holds at most one entry per name, domain and path: a newer removal replaces the older one,
    // and adding the cookie again takes it out.
    QList<QNetworkCookie> removed;
    QTimer cookieNotify;
    WebViewExperiments experiments;
    QString script;
    QList<QWebEngineScript> wantedScripts;
    QString userAgentSuffix;
    QString userDataDir;
    // The address asked for before there was a view. A later navigate() overwrites it, so the last
    // one wins.
    QUrl pendingUrl;
    // Kept here as well as in the interceptor, since it may be set before initialize() has made
    // one.
    QUrl localServer;
    bool visible = true;
    bool muted = false;
    bool suspendWanted = false;
    bool ready = false;
    bool scriptReported = false;
    bool boundsWarned = false;
};

WebViewBackendWebEngine::WebViewBackendWebEngine(const WebViewBackendServices &services,
                                                 QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->services = services;
}

// shutdown() reads d, so it has to run before the delete.
WebViewBackendWebEngine::~WebViewBackendWebEngine()
{
    shutdown();
    delete d;
}

void WebViewBackendWebEngine::initialize(QWindow *, const QString &userDataDir,
                                         const QString &userAgentSuffix)
{
    d->userDataDir = userDataDir;
    d->userAgentSuffix = userAgentSuffix;
    QDir().mkpath(userDataDir);

    // The switches are read before anything is built, because the cache type, the interceptor and
    // the script list below all depend on them.
    d->experiments = WebViewExperiments::fromEnvironment();
    qCInfo(zarvoWebView).noquote()
        << "WebViewBackendWebEngine: webview experiments:" << d->experiments.describe();
    qCInfo(zarvoWebView).noquote()
        << "WebViewBackendWebEngine: booting Chromium (profile" << userDataDir << ")";

    d->profile = new QQuickWebEngineProfile(this);
    d->profile->setStorageName(u"zarvo"_s);
    // An off-the-record profile would keep its data in memory, and the storage path set below
    // would hold no cookies.
    d->profile->setOffTheRecord(false);
    qCInfo(zarvoWebView) << "WebViewBackendWebEngine: Chromium up";
    d->profile->setPersistentStoragePath(userDataDir);
    d->profile->setCachePath(userDataDir + u"/cache"_s);
    d->profile->setHttpCacheType(d->experiments.memoryCache
                                     ? QQuickWebEngineProfile::MemoryHttpCache
                                     : QQuickWebEngineProfile::DiskHttpCache);
    // The limit is in bytes: 256 x 1024 x 1024 = 268435456, or 256 MiB.
    d->profile->setHttpCacheMaximumSize(268435456);
    // Cookies without an expiry date are kept too, so a sign-in outlives the application.
    d->profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::ForcePersistentCookies);
    // The suffix is added to the engine's own user agent, so sites that look for the browser's
    // name still find it.
    d->profile->setHttpUserAgent(d->profile->httpUserAgent() + u' ' + userAgentSuffix);

    d->interceptor = new ZarvoRequestInterceptor(d->experiments.coverSmall, d->services, this);
    // Passes on an address that setLocalServer() stored before the interceptor existed; without
    // this it would be lost.
    d->interceptor->setLocalServer(d->localServer);
    d->profile->setUrlRequestInterceptor(d->interceptor);

    // The key has to exist before installScripts() runs, which copies it into the bootstrap
    // script. The host object and the script thus share one key for the life of this backend.
    d->host = new WebEngineHostObject(newChannelKey(), this);
    connect(d->host, &WebEngineHostObject::messageReceived, this, [this](const QString &json) {
        if (onMessage)
            onMessage(json);
    });
    d->channel = new QQmlWebChannel(this);
    d->channel->registerObject(u"zarvoHost"_s, d->host);

    // Needs the profile made above, as it connects to that profile's cookie store.
    trackCookies();
    createViewIfPossible();
}

// Called from both initialize() and setContainerItem(); whichever comes second finds the container
// and the profile in place and creates the view. An early return for a missing half is therefore
// normal and reports nothing through onReady, whereas a real failure calls onReady(false, ...).
// With a view already there it does nothing.
void WebViewBackendWebEngine::createViewIfPossible()
{
    if (d->view)
        return;
    if (!d->container) {
        qCInfo(zarvoWebView)
            << "WebViewBackendWebEngine: waiting for a container item before creating the view";
        return;
    }
    if (!d->profile)
        return;
    // An item that was not created by a QML engine has none to offer, and the component cannot be
    // built without one.
    QQmlEngine *engine = qmlEngine(d->container);
    if (!engine) {
        qCWarning(zarvoWebView) << "WebViewBackendWebEngine: container item has no QML engine";
        if (onReady)
            onReady(false, tr("The web view could not be attached to the UI."));
        return;
    }
    QQmlComponent component(engine, QUrl(QString::fromLatin1(kViewComponent)));
    if (component.isError()) {
        const QString errors = component.errorString();
        qCWarning(zarvoWebView).noquote()
            << "WebViewBackendWebEngine: view component failed -" << errors;
        if (onReady)
            onReady(false, errors);
        return;
    }
    // The view outlives the item it sits in, which the host may destroy with its page: it gets a
    // context of its own, or the engine's calls into it would find the page's context gone.
    auto *context = new QQmlContext(engine->rootContext());
    // These are set before the component's bindings are first evaluated. The profile in particular
    // must be there from the start, since a web view cannot change it once it has begun to load.
    QObject *created = component.createWithInitialProperties(
        {{u"parent"_s, QVariant::fromValue<QObject *>(d->container.data())},
         {u"profile"_s, QVariant::fromValue(d->profile)},
         {u"webChannel"_s, QVariant::fromValue(d->channel)},
         {u"zarvoBackend"_s, QVariant::fromValue<QObject *>(this)}},
        context);
    auto *item = qobject_cast<QQuickItem *>(created);
    // The context must live as long as the object that evaluates in it, so it becomes that
    // object's child. If nothing was created there is no owner, and it is deleted here.
    if (created)
        context->setParent(created);
    else
        delete context;
    // The created object may exist without being an item; deleting it takes the context along as
    // its child. Deleting null is harmless.
    if (!item) {
        delete created;
        if (onReady)
            onReady(false, tr("The web view component did not produce an item."));
        return;
    }
    d->view = item;
    // The QObject parent decides who deletes the view, while the "parent" property given above is
    // the visual parent. Ownership here lets the view survive its container and be moved to
    // another one.
    item->setParent(this);
    item->setVisible(d->visible);
    // The argument is wrapped in QVariant because a QML function with untyped parameters appears
    // to the meta-object system as taking QVariant; a plain bool would not match its signature.
    if (d->muted)
        QMetaObject::invokeMethod(item, "zarvoSetAudioMuted", Q_ARG(QVariant, true));
    // Scripts go in before the pending address is loaded below, because a document that has
    // already been created would not get them.
    installScripts();
    d->ready = true;
    if (onReady)
        onReady(true, QString());
    if (d->pendingUrl.isValid()) {
        // The pending address is cleared before navigate() runs, so it cannot be loaded a second
        // time for a later view.
        const QUrl target = std::exchange(d->pendingUrl, QUrl());
        navigate(target);
    }
}

// Moves an existing view into the new container instead of creating another, which keeps the
// loaded page. A null item detaches and hides the view; the wish in d->visible is kept and applied
// again when a container returns.
void WebViewBackendWebEngine::setContainerItem(QQuickItem *item)
{
    if (item == d->container)
        return;
    d->container = item;
    if (d->view) {
        d->view->setParentItem(item);
        d->view->setVisible(item && d->visible);
        return;
    }
    createViewIfPossible();
}

// Replaces the profile's whole script set, so it can run again whenever the bridge script changes;
// pages already loaded keep what they were given. It relies on initialize() having made the host
// object along with the profile, as only the profile is checked. The result is read back and
// logged, and onScriptReady is reported whether or not the installation worked.
void WebViewBackendWebEngine::installScripts()
{
    if (!d->profile)
        return;
    // The collection is handled as a plain QObject, so everything below goes through names and
    // signatures that are resolved at run time.
    auto *collection = d->profile->property("userScripts").value<QObject *>();
    if (!collection) {
        qCWarning(zarvoWebView) << "WebViewBackendWebEngine: profile exposes no userScripts;"
                                << "the page bridge will not be injected";
        reportScriptsReady();
        return;
    }

    QString channelScript = readResource(u":/zarvo/webview/ZarvoChannelBootstrap.js"_s);
    channelScript.replace(u"%1"_s, d->host->key());
    QList<QWebEngineScript> scripts;
    // The channel library and the bootstrap that uses it form one script, so their order is fixed.
    // The newline between them keeps a trailing line comment in the first from swallowing the
    // start of the second.
    scripts.append(
        documentStartScript(u"zarvo-channel"_s, readResource(u":/qtwebchannel/qwebchannel.js"_s)
                                                    + u'\n' + channelScript));
    scripts.append(documentStartScript(u"zarvo-bridge"_s, d->script));
    for (const WebViewExperimentScript &extra : d->experiments.scripts())
        scripts.append(documentStartScript(extra.name, readResource(extra.resource)));

    // Clearing first keeps a second run from leaving the former bridge script beside the new one.
    // Inserting the whole list is tried next, then the scripts one at a time, and last a write to
    // the collection property; a failed clear goes straight to that write.
    bool installed = QMetaObject::invokeMethod(collection, "clear");
    if (installed
        && !QMetaObject::invokeMethod(collection, "insert",
                                      Q_ARG(QList<QWebEngineScript>, scripts))) {
        for (const QWebEngineScript &one : std::as_const(scripts))
            installed =
                QMetaObject::invokeMethod(collection, "insert", Q_ARG(QWebEngineScript, one))
                && installed;
    }
    if (!installed)
        collection->setProperty("collection", QVariant::fromValue(scripts));
    d->wantedScripts = scripts;

    // A successful invokeMethod() says that the call was made, not that the script is stored, so
    // each one is looked up by name. With the default switches that means three: channel, bridge
    // and no-backdrop.
    int found = 0;
    for (const QWebEngineScript &wanted : std::as_const(scripts)) {
        QList<QWebEngineScript> matches;
        if (QMetaObject::invokeMethod(collection, "find",
                                      Q_RETURN_ARG(QList<QWebEngineScript>, matches),
                                      Q_ARG(QString, wanted.name()))
            && !matches.isEmpty())
            ++found;
    }
    if (found == scripts.size()) {
        qCInfo(zarvoWebView) << "WebViewBackendWebEngine: installed" << found << "user scripts";
    } else {
        qCWarning(zarvoWebView)
            << "WebViewBackendWebEngine: only" << found << "of" << scripts.size()
            << "user scripts installed - the page bridge is NOT active, so Play"
            << "interception is inactive and RomM's own player is not intercepted.";
        const QMetaObject *meta = collection->metaObject();
        const int index = meta->indexOfProperty("collection");
        const QString access = index < 0                          ? u"absent"_s
                             : meta->property(index).isWritable() ? u"writable"_s
                                                                  : u"read-only"_s;
        qCWarning(zarvoWebView).noquote()
            << "WebViewBackendWebEngine:   class" << meta->className()
            << "- collection property:" << access << "type"
            << (index < 0 ? u"-"_s : QString::fromLatin1(meta->property(index).typeName()));
        const QMetaType listType = QMetaType::fromType<QList<QWebEngineScript>>();
        qCWarning(zarvoWebView).noquote()
            << "WebViewBackendWebEngine:   wanted metatype" << listType.name() << "id"
            << listType.id() << "(0 means unregistered)";
        // Starting at methodOffset() lists what the collection's own class adds and leaves out the
        // methods inherited from its bases.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            qCWarning(zarvoWebView).noquote()
                << "WebViewBackendWebEngine:   method" << meta->method(i).methodSignature();
    }
    reportScriptsReady();
}

// Fires once per backend, although installScripts() may run many times.
void WebViewBackendWebEngine::reportScriptsReady()
{
    if (d->scriptReported)
        return;
    d->scriptReported = true;
    if (onScriptReady)
        onScriptReady();
}

void WebViewBackendWebEngine::trackCookies()
{
    // The timer is restarted by each cookie change, so a burst gives one onCookiesChanged, 500 ms
    // after its last change. Changes that keep coming closer together than that keep putting it
    // off.
    d->cookieNotify.setSingleShot(true);
    d->cookieNotify.setInterval(500);
    connect(&d->cookieNotify, &QTimer::timeout, this, [this] {
        if (onCookiesChanged)
            onCookiesChanged();
    });
    QWebEngineCookieStore *store = d->profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
        // The old entry is dropped before the new one is appended, so the list keeps one cookie
        // per key. The key also leaves the removed list, since the cookie exists again.
        d->cookies.removeIf([&](const QNetworkCookie &c) { return sameCookieKey(c, cookie); });
        d->removed.removeIf([&](const QNetworkCookie &c) { return sameCookieKey(c, cookie); });
        d->cookies.append(cookie);
        d->cookieNotify.start();
    });
    connect(
        store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie &cookie) {
            // The whole cookie is compared here, value included, so a removal report for sid=1
            // does not take out a sid=2 that has already replaced it.
            d->cookies.removeIf([&](const QNetworkCookie &c) { return c == cookie; });
            d->removed.removeIf([&](const QNetworkCookie &c) { return sameCookieKey(c, cookie); });
            d->removed.append(cookie);
            d->cookieNotify.start();
        });
    // Loading reports the stored cookies through cookieAdded, so the handlers have to be connected
    // first or those cookies would be missed.
    store->loadAllCookies();
}

bool WebViewBackendWebEngine::cookieAppliesTo(const QNetworkCookie &cookie, const QString &host)
{
    QString domain = cookie.domain();
    if (domain.isEmpty())
        return true;
    if (domain.startsWith(u'.'))
        domain.remove(0, 1);
    if (domain.compare(host, Qt::CaseInsensitive) == 0)
        return true;
    return host.endsWith(u'.' + domain, Qt::CaseInsensitive);
}

// The callback runs before this method returns, with an empty list if there is no profile yet. It
// sees the cookies reported so far, which may still be few just after initialize().
void WebViewBackendWebEngine::requestCookies(const QUrl &url,
                                             std::function<void(QList<QNetworkCookie>)> callback)
{
    if (!callback)
        return;
    if (!d->profile) {
        callback({});
        return;
    }
    const QString host = url.host();
    QList<QNetworkCookie> matching;
    for (const QNetworkCookie &cookie : std::as_const(d->cookies)) {
        if (cookieAppliesTo(cookie, host))
            matching.append(cookie);
    }
    qCInfo(zarvoWebView).noquote() << "WebViewBackendWebEngine:" << matching.size() << "of"
                                   << d->cookies.size() << "cookies match" << host;
    callback(matching);
}

QList<QNetworkCookie> WebViewBackendWebEngine::removedCookies() const
{
    return d->removed;
}

// Builds a single-quoted JavaScript literal around the JSON. The check on
// window.__zarvoHostDispatch makes the message a silent no-op on a page that has no dispatcher.
QString WebViewBackendWebEngine::dispatchScript(const QString &json)
{
    QString escaped = json;
    // Backslashes must be doubled first, or the ones added by the replacements below would be
    // doubled too. The two characters \n inside a JSON string become \\n, which the JavaScript
    // literal turns back into \n for the JSON parser.
    escaped.replace(u'\\', u"\\\\"_s);
    escaped.replace(u'\'', u"\\'"_s);
    escaped.replace(u'\n', u"\\n"_s);
    escaped.replace(u'\r', u"\\r"_s);
    // JavaScript engines have treated these two separators as line ends inside a string literal,
    // although JSON allows them unescaped.
    escaped.replace(QChar(0x2028), u"\\u2028"_s);
    escaped.replace(QChar(0x2029), u"\\u2029"_s);
    return u"window.__zarvoHostDispatch && window.__zarvoHostDispatch('%1')"_s.arg(escaped);
}

void WebViewBackendWebEngine::postJsonToPage(const QString &json)
{
    if (!d->view)
        return;
    executeScript(dispatchScript(json));
}

void WebViewBackendWebEngine::executeScript(const QString &javaScript)
{
    if (d->view)
        QMetaObject::invokeMethod(d->view, "zarvoRunJavaScript", Q_ARG(QVariant, javaScript));
}

void WebViewBackendWebEngine::suspend()
{
    d->suspendWanted = true;
    freeze(0);
}

// Asks up to three times: at once (attempt 0), on the next turn of the event loop (attempt 1) and
// 500 ms later (attempt 2), after which it logs the refusal and stops. resume() clears
// suspendWanted, which ends a pending retry at its first check.
void WebViewBackendWebEngine::freeze(int attempt)
{
    if (!d->view || !d->suspendWanted)
        return;
    QVariant state;
    if (!QMetaObject::invokeMethod(d->view, "zarvoSuspend", Q_RETURN_ARG(QVariant, state))) {
        qCWarning(zarvoWebView) << "WebViewBackendWebEngine: could not ask the view to freeze";
        return;
    }
    if (lifecycleWord(state) == u"frozen") {
        qCInfo(zarvoWebView) << "WebViewBackendWebEngine: library frozen";
        return;
    }
    if (attempt > 1) {
        QVariant recommended;
        QMetaObject::invokeMethod(d->view, "zarvoRecommendedLifecycle",
                                  Q_RETURN_ARG(QVariant, recommended));
        qCWarning(zarvoWebView).noquote()
            << "WebViewBackendWebEngine: the library REFUSED to freeze - state is"
            << lifecycleWord(state) << "and the engine recommends" << lifecycleWord(recommended);
        return;
    }
    QTimer::singleShot(attempt == 0 ? 0 : 500, this, [this, attempt] { freeze(attempt + 1); });
}

void WebViewBackendWebEngine::resume()
{
    d->suspendWanted = false;
    if (d->view)
        QMetaObject::invokeMethod(d->view, "zarvoResume");
}

// Can be called repeatedly, and the destructor does so once more. The pointer is cleared at once
// while the deletion waits for the event loop, so other methods already behave as if there were no
// view. The profile, channel and cookie lists stay.
void WebViewBackendWebEngine::shutdown()
{
    if (d->view) {
        d->view->setVisible(false);
        d->view->deleteLater();
        d->view = nullptr;
    }
    d->ready = false;
}

bool WebViewBackendWebEngine::isReady() const
{
    return d->ready;
}

void WebViewBackendWebEngine::navigate(const QUrl &url)
{
    if (!url.isValid())
        return;
    if (!d->view) {
        d->pendingUrl = url;
        return;
    }
    d->view->setProperty("url", url);
}

void WebViewBackendWebEngine::reload()
{
    if (d->view)
        QMetaObject::invokeMethod(d->view, "reload");
}

void WebViewBackendWebEngine::goBack()
{
    if (d->view)
        QMetaObject::invokeMethod(d->view, "goBack");
}

// Gives an empty address while there is no view, even if a pending one is waiting.
QUrl WebViewBackendWebEngine::currentUrl() const
{
    return d->view ? d->view->property("url").toUrl() : QUrl();
}

void WebViewBackendWebEngine::setBounds(const QRect &, double)
{
    if (d->boundsWarned)
        return;
    d->boundsWarned = true;
    qCInfo(zarvoWebView)
        << "WebViewBackendWebEngine: setBounds is a no-op; the view is anchored by QML.";
}

void WebViewBackendWebEngine::setVisible(bool visible)
{
    d->visible = visible;
    if (d->view)
        d->view->setVisible(visible);
}

void WebViewBackendWebEngine::focusContent()
{
    if (d->view)
        QMetaObject::invokeMethod(d->view, "zarvoFocus");
}

void WebViewBackendWebEngine::setAudioMuted(bool muted)
{
    d->muted = muted;
    if (d->view)
        QMetaObject::invokeMethod(d->view, "zarvoSetAudioMuted", Q_ARG(QVariant, muted));
}

void WebViewBackendWebEngine::setLocalServer(const QUrl &address)
{
    d->localServer = address;
    if (d->interceptor)
        d->interceptor->setLocalServer(address);
}

// Holds one script: a second call replaces the first. Before initialize() it is just stored, and
// createViewIfPossible() installs it later.
void WebViewBackendWebEngine::addDocumentStartScript(const QString &javaScript)
{
    d->script = javaScript;
    if (d->profile)
        installScripts();
}

// The answer is needed on return, so the handler must write through the pointer during the call
// and must not keep it, as it points to a local. With no handler the navigation goes ahead.
bool WebViewBackendWebEngine::shouldBlockNavigation(const QUrl &url)
{
    bool block = false;
    if (onNavigationStarting)
        onNavigationStarting(url, &block);
    return block;
}

bool WebViewBackendWebEngine::shouldBlockDownload(const QUrl &url)
{
    bool block = false;
    if (onDownloadRequested)
        onDownloadRequested(url, &block);
    return block;
}

void WebViewBackendWebEngine::reportUrl(const QUrl &url)
{
    if (url.isValid() && !url.isEmpty() && onSourceChanged)
        onSourceChanged(url);
}

void WebViewBackendWebEngine::reportLoad(const QUrl &url, bool ok, const QString &errorString,
                                         int errorCode)
{
    if (ok) {
        qCInfo(zarvoWebView).noquote()
            << "WebViewBackendWebEngine: loaded" << url.toString(QUrl::RemoveQuery);
        // An empty text tells the handler that an earlier problem is over.
        if (onPageProblem)
            onPageProblem(QString());
        return;
    }
    // The three values go into one arg() call, which fills the places in a single pass. In chained
    // calls, a "%2F" inside the address would be taken for the place %2. The query is left out of
    // the message and the log, as it can carry private values.
    const QString problem =
        tr("%1 could not be loaded: %2 (%3)")
            .arg(url.toString(QUrl::RemoveQuery), errorString, QString::number(errorCode));
    qCWarning(zarvoWebView).noquote() << "WebViewBackendWebEngine:" << problem;
    if (onPageProblem)
        onPageProblem(problem);
}

// Status 0 is a normal exit and is just logged; any other status goes to onPageProblem as well.
void WebViewBackendWebEngine::reportRenderProcessGone(int status, int exitCode)
{
    if (status == 0) {
        qCInfo(zarvoWebView) << "WebViewBackendWebEngine: renderer exited normally, code"
                             << exitCode;
        return;
    }
    const QString problem =
        tr("The browser's renderer stopped (status %1, exit code %2). The library cannot be shown.")
            .arg(QString::number(status), QString::number(exitCode));
    qCWarning(zarvoWebView).noquote() << "WebViewBackendWebEngine:" << problem;
    if (onPageProblem)
        onPageProblem(problem);
}

} // namespace Zarvo
