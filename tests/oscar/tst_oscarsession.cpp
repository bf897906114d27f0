#include "app/appidentity.h"
#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/testenvironment.h"

#include <QSettings>
#include <QSignalSpy>

namespace {
constexpr int SignOnTimeoutMs = 5000;
const QString Alice = QStringLiteral("Alice Example");
const QString AlicePassword = QStringLiteral("secret pass");

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QList<QByteArray> snacHeaders(const QList<OscarSnac>& snacs)
{
    QList<QByteArray> headers;
    for (const OscarSnac& snac : snacs) {
        OscarWriter writer;
        writer.u16(snac.family).u16(snac.subtype).u16(snac.flags).u32(snac.requestId);
        headers.append(writer.data().toHex());
    }
    return headers;
}
}

class TestOscarSession : public QObject
{
    Q_OBJECT

private:
    struct Fixture
    {
        FakeOscarServer server;
        OscarClient client;
        QSignalSpy connectedSpy{&client, &OscarClient::connected};
        QSignalSpy disconnectedSpy{&client, &OscarClient::disconnected};
        QSignalSpy errorSpy{&client, &OscarClient::errorOccurred};
        QSignalSpy stageSpy{&client, &OscarClient::stageChanged};

        Fixture()
        {
            if (!server.listen())
                qFatal("fake server: %s", qPrintable(server.errorString()));
            server.addAccount(Alice, AlicePassword);
        }
        void signIn() { client.connectToOscar(Alice, AlicePassword, QStringLiteral("127.0.0.1"), server.loginPort()); }
        QStringList stages() const
        {
            QStringList texts;
            for (const QList<QVariant>& args : stageSpy)
                texts.append(args.at(0).toString());
            return texts;
        }
        QStringList errors() const
        {
            QStringList texts;
            for (const QList<QVariant>& args : errorSpy)
                texts.append(args.at(0).toString());
            return texts;
        }
    };

private slots:
    void initTestCase() { AppIdentity::apply(); }
    void init() { QSettings().clear(); }

    void signsOnWithExactLoginPayloadAndSetupBurst()
    {
        Fixture f;
        f.client.connectToOscar(QStringLiteral("  Alice Example "), AlicePassword, QStringLiteral(" 127.0.0.1 "),
                                f.server.loginPort());
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 1, SignOnTimeoutMs);
        QCOMPARE(f.connectedSpy.at(0).at(0).toString(), Alice);
        QVERIFY(f.client.isOnline());
        QCOMPARE(f.errorSpy.count(), 0);
        QTRY_VERIFY(f.server.session(Alice));

        const QList<FakeOscarFrame> login = f.server.receivedFrames(FakeOscarConnection::Role::Login);
        QCOMPARE(login.size(), 1);
        QCOMPARE(login.at(0).channel, quint8(1));
        QCOMPARE(login.at(0).sequence, quint16(1));
        const QByteArray expectedLogin = hex(
            "00000001"
            "0001000d 416c696365204578616d706c65"
            "0002000b 8043e2b65cf2fbe210d0ca"
            "00030032 414f4c20496e7374616e74204d657373656e6765722028534d292c2076657273696f6e20332e302e313436342f57494e3332"
            "00160002 0109 00170002 0003 00180002 0000 00190002 0000 001a0002 05b8"
            "00140004 00000000 000f0002 656e 000e0002 7573 004a0001 01");
        QCOMPARE(login.at(0).payload.toHex(), expectedLogin.toHex());

        const QList<FakeOscarFrame> bos = f.server.receivedFrames(FakeOscarConnection::Role::Bos);
        QVERIFY(bos.size() >= 12);
        QCOMPARE(bos.at(0).channel, quint8(1));
        QCOMPARE(bos.at(0).sequence, quint16(1));
        QCOMPARE(bos.at(0).payload.left(8).toHex(), QByteArray("0000000100060100"));
        QCOMPARE(bos.at(0).payload.size(), 4 + 4 + 256);
        for (int i = 1; i < 12; ++i) {
            QCOMPARE(bos.at(i).channel, quint8(2));
            QCOMPARE(bos.at(i).sequence, quint16(i + 1));
        }

        // The request ids continue from the login connection, which used none.
        const QList<OscarSnac> snacs = f.server.receivedSnacs();
        QCOMPARE(snacHeaders(snacs.mid(0, 11)),
                 (QList<QByteArray>{"00010017000000000001", "00010006000000000002", "00130002000000000003",
                                    "00130004000000000004", "00130007000000000005", "00030002000000000006",
                                    "00040004000000000007", "00040002000000000008", "00020002000000000009",
                                    "0002000400000000000a", "0001000200000000000b"}));
        // Known families in the server's order: 0018 and 0015 are unknown to the client.
        QCOMPARE(snacs.at(0).data.toHex(), QByteArray("00100001000300010013000400040001000200010001000400090001"));
        for (int i : {1, 2, 3, 4, 5, 6, 8})
            QVERIFY2(snacs.at(i).data.isEmpty(), qPrintable(QString::number(i)));
        QCOMPARE(snacs.at(7).data.toHex(), QByteArray("00010000000302000" "3e703e700000000"));
        QCOMPARE(snacs.at(9).data.toHex(),
                 hex("000500a0"
                     "094600024c7f11d18222444553540000 0946010b4c7f11d18222444553540000"
                     "748f2420628711d18222444553540000 094600004c7f11d18222444553540000"
                     "0946010a4c7f11d18222444553540000 094601ff4c7f11d18222444553540000"
                     "094613434c7f11d18222444553540000 094613464c7f11d18222444553540000"
                     "0946134d4c7f11d18222444553540000 0946134e4c7f11d18222444553540000")
                     .toHex());
        QCOMPARE(snacs.at(10).data.toHex(),
                 hex("0010000101100629 0003000101100629 0013000401100629 0004000101100629"
                     "0002000101100629 0001000401100629 0009000101100629")
                     .toHex());

        const QStringList stages = f.stages();
        const QStringList expectedOrder = {
            QStringLiteral("OSCAR: connecting 127.0.0.1:%1").arg(f.server.loginPort()),
            QStringLiteral("NETWORK: resolving 127.0.0.1"),
            QStringLiteral("NETWORK: DNS 127.0.0.1 -> 127.0.0.1 // using 127.0.0.1"),
            QStringLiteral("NETWORK: TCP connected 127.0.0.1:%1 // waiting for FLAP signon").arg(f.server.loginPort()),
            QStringLiteral("OSCAR: sending legacy AIM credentials"),
            QStringLiteral("OSCAR: waiting for authorization cookie"),
            QStringLiteral("LOGIN: authorization accepted; BOS=127.0.0.1:%1; cookie=256 bytes").arg(f.server.bosPort()),
            QStringLiteral("BOS: reconnecting 127.0.0.1:%1").arg(f.server.bosPort()),
            QStringLiteral("NETWORK: resolving 127.0.0.1"),
            QStringLiteral("NETWORK: DNS 127.0.0.1 -> 127.0.0.1 // using 127.0.0.1"),
            QStringLiteral("BOS: TCP connected 127.0.0.1:%1 // waiting for FLAP signon").arg(f.server.bosPort()),
            QStringLiteral("BOS: sending authorization cookie"),
            QStringLiteral("BOS: waiting for host services"),
            QStringLiteral("SNAC: host online (9 families)"),
            QStringLiteral("SSI: requesting buddy-list rights"),
            QStringLiteral("SSI: requesting buddy list"),
            QStringLiteral("SSI: activating buddy list"),
            QStringLiteral("PRESENCE: requesting buddy-service rights"),
            QStringLiteral("ICBM: negotiating channel 1"),
            QStringLiteral("CAPABILITIES: advertising Orvel Dora features"),
            QStringLiteral("ONLINE: native OSCAR session established"),
        };
        QCOMPARE(stages.mid(0, expectedOrder.size()), expectedOrder);
        // The server's answers to the burst reach the online handlers.
        QTRY_VERIFY(f.stages().contains(QStringLiteral("SSI: rights accepted")));
        QTRY_VERIFY(f.stages().contains(QStringLiteral("PRESENCE: buddy rights accepted")));
        QTRY_VERIFY(f.stages().contains(QStringLiteral("ICBM: channel 1 ready")));
        QCOMPARE(f.errorSpy.count(), 0);
    }
};

ORVEL_TEST_MAIN(TestOscarSession)
#include "tst_oscarsession.moc"
