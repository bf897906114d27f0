// The desktop's notification service, played by this test on the private
// session bus: what the notifier asks it to show, and what a click on a
// notification opens.
#include "app/desktopnotifier.h"

#include "support/testenvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        shown.append({summary, body, actions});
        return uint(100 + shown.size());
    }

public:
    static void emitSignal(const QString& name, const QVariantList& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
        signal.setArguments(arguments);
        QDBusConnection::sessionBus().send(signal);
    }
};

// Everything the bus delivered before a round trip through it, handled: the
// daemon keeps each connection's messages in order.
void settle()
{
    QDBusConnection::sessionBus().interface()->isServiceRegistered(kService);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

    FakeNotificationService service;

private slots:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus");
        QVERIFY(bus.registerObject(kPath, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kService));
    }

    void cleanupTestCase()
    {
        QDBusConnection::sessionBus().unregisterService(kService);
        QDBusConnection::sessionBus().unregisterObject(kPath);
    }

    void aClickOpensWhatTheNotificationWasAbout()
    {
        SystemDesktopNotifier notifier;
        QList<NotificationTarget> opened;
        notifier.setClickHandler([&opened](const NotificationTarget& target) { opened << target; });

        // The body is the service's small markup: a sender's text goes in escaped.
        notifier.notify(QStringLiteral("Ann <Lee>"), QStringLiteral("<img src=x> hi"),
                        NotificationTarget::conversation(QStringLiteral("Ann Lee")));
        QTRY_COMPARE(service.shown.size(), 1);
        QCOMPARE(service.shown.at(0).summary, QStringLiteral("Ann <Lee>"));
        QCOMPARE(service.shown.at(0).body, QStringLiteral("&lt;img src=x&gt; hi"));
        QCOMPARE(service.shown.at(0).actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
        const uint first = 101;

        // About nothing to open: no action is offered.
        notifier.notify(QStringLiteral("Signed off"), QStringLiteral("The server restarts"));
        QTRY_COMPARE(service.shown.size(), 2);
        QVERIFY(service.shown.at(1).actions.isEmpty());

        notifier.notify(QStringLiteral("Lobby"), QStringLiteral("hello"), NotificationTarget::room(QStringLiteral("4-0-lobby")));
        QTRY_COMPARE(service.shown.size(), 3);
        const uint room = 103;
        // The notifier has read the ids back.
        settle();

        FakeNotificationService::emitSignal(QStringLiteral("ActionInvoked"), {room, QStringLiteral("default")});
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).kind, NotificationTarget::Kind::Room);
        QCOMPARE(opened.at(0).key, QStringLiteral("4-0-lobby"));

        // Another action, another program's notification, a closed one: nothing opens.
        FakeNotificationService::emitSignal(QStringLiteral("ActionInvoked"), {first, QStringLiteral("other")});
        FakeNotificationService::emitSignal(QStringLiteral("ActionInvoked"), {uint(999), QStringLiteral("default")});
        FakeNotificationService::emitSignal(QStringLiteral("NotificationClosed"), {room, uint(2)});
        FakeNotificationService::emitSignal(QStringLiteral("ActionInvoked"), {room, QStringLiteral("default")});
        FakeNotificationService::emitSignal(QStringLiteral("ActionInvoked"), {first, QStringLiteral("default")});
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.at(1).kind, NotificationTarget::Kind::Conversation);
        QCOMPARE(opened.at(1).key, QStringLiteral("Ann Lee"));
        settle();
        QCOMPARE(opened.size(), 2);
    }
};

ORVEL_TEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
