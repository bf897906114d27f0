// The receive path of one OSCAR session without a socket: frames go through
// OscarClient::processIncoming exactly as a socket read would deliver them, in
// the sign-on phase the input chooses. Online, every handled (family, subtype)
// is reached through the dispatch table: feedbag, ICBM channels 1 and 2,
// typing, warnings, arrivals and departures, user info, BART replies and
// service redirects; during sign-on, the login reply and host online.
//
// Input: one byte choosing the phase, then records of one byte of FLAP
// channel (0xFF: bytes delivered as they are, unframed), a 2-byte length and
// the payload.

#include "fuzzinput.h"
#include "fuzznetwork.h"
#include "support/capturefiles.h"
#include "support/oscarclienttestaccess.h"

#include "oscar/oscarclient.h"

#include <QDir>
#include <QElapsedTimer>

namespace {

const OscarClient::Phase phases[] = {
    OscarClient::Phase::LoginConnecting, OscarClient::Phase::LoginAuthorizing, OscarClient::Phase::BosConnecting,
    OscarClient::Phase::BosSignon, OscarClient::Phase::Online,
};

QByteArray seed(OscarClient::Phase phase, const QList<QPair<quint8, QByteArray>>& frames)
{
    QByteArray out(1, char(int(phase) - 1));
    for (const auto& [channel, payload] : frames)
        out += Fuzz::record(channel, payload);
    return out;
}

void writeSeeds(const QString& directory)
{
    using Phase = OscarClient::Phase;
    const QStringList names = QDir(qEnvironmentVariable("ORVEL_CAPTURES_DIR")).entryList({QStringLiteral("s2c-*.hex")});
    QList<QPair<quint8, QByteArray>> online;
    for (const QString& name : names) {
        const QByteArray payload = CaptureFiles::payload(name);
        const Phase phase = name.startsWith(QLatin1String("s2c-0001-0003")) ? Phase::BosSignon : Phase::Online;
        Fuzz::writeSeed(directory, name, seed(phase, {{2, payload}}));
        if (phase == Phase::Online)
            online.append({2, payload});
    }
    Fuzz::writeSeed(directory, QStringLiteral("online-all"), seed(Phase::Online, online));
    const QByteArray hello = CaptureFiles::payload(QStringLiteral("flap-ch1-server-hello"));
    for (const QString& name : {QStringLiteral("flap-ch4-login-reply-success"), QStringLiteral("flap-ch4-login-reply-rejected")})
        Fuzz::writeSeed(directory, name, seed(Phase::LoginAuthorizing, {{4, CaptureFiles::payload(name)}}));
    Fuzz::writeSeed(directory, QStringLiteral("login-hello"), seed(Phase::LoginConnecting, {{1, hello}}));
    Fuzz::writeSeed(directory, QStringLiteral("bos-hello-host-online"),
                    seed(Phase::BosConnecting, {{1, hello}, {2, CaptureFiles::payload(QStringLiteral("s2c-0001-0003-host-online-bos"))}}));
    Fuzz::writeSeed(directory, QStringLiteral("online-signoff"), seed(Phase::Online, {{4, QByteArray::fromHex("000900020001")}}));
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startConnectionTarget(argc, argv, writeSeeds);
    OscarClient::setEventLogEnabled(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    {
        OscarClient client;
        OscarClientTestAccess::setPhase(client, phases[input.u8() % std::size(phases)]);
        Fuzz::ConnectionReads reads(input);
        while (!reads.atEnd())
            OscarClientTestAccess::receive(client, reads.next());
        // A login reply naming the BOS server by host name starts a lookup;
        // it fails at once without a network, and its answer is let in
        // before the client goes, as Qt keeps the callback until then.
        QElapsedTimer waited;
        waited.start();
        while (OscarClientTestAccess::hostLookupPending(client) && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    Fuzz::settle();
    return 0;
}
