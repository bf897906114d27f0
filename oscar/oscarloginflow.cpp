/*
 * Runs the client side of the login-server exchange as a small state machine. start() chooses the
 * challenge or the legacy path from the legacy setting and returns the opening frames. receive()
 * is then given each frame of the login connection; it appends frames to send and fills the reply
 * TLVs when the exchange ends. reset() returns the flow to Idle, after which frames are ignored.
 * The static builders assemble request bodies from OscarWriter TLVs.
 */
#include "oscar/oscarloginflow.h"

namespace {
constexpr quint32 FlapVersion = 0x00000001;
constexpr quint16 ScreenNameTlv = 0x0001;
constexpr quint16 RoastedPasswordTlv = 0x0002;
constexpr quint16 PasswordDigestTlv = 0x0025;
// Present and empty: the digest is of the password's MD5, not of the password.
constexpr quint16 PasswordHashedTlv = 0x004C;
constexpr quint16 ErrorTlv = 0x0008;
}

QByteArray OscarLoginFlow::clientIdentityTlvs()
{
    OscarWriter writer;
    // The same fixed bytes close both login bodies; the last TLV asks the server for
    // single-session handling.
    writer.tlv(0x0003, QByteArrayLiteral("AOL Instant Messenger (SM), version 3.0.1464/WIN32"))
        .tlvU16(0x0016, 0x0109)
        .tlvU16(0x0017, 0x0003)
        .tlvU16(0x0018, 0x0000)
        .tlvU16(0x0019, 0x0000)
        .tlvU16(0x001A, 0x05B8)
        .tlvU32(0x0014, 0x00000000)
        .tlv(0x000F, QByteArrayLiteral("en"))
        .tlv(0x000E, QByteArrayLiteral("us"))
        .tlv(OscarWire::MultiConnectionTlv, QByteArray(1, char(OscarWire::MultiConnectionSingleSession)));
    return writer.data();
}

QByteArray OscarLoginFlow::legacyLoginPayload(const QString& screenName, const QString& password)
{
    OscarWriter writer;
    // The payload runs FLAP version, screen name, roasted password, then identity TLVs, all in one
    // channel-1 frame.
    writer.u32(FlapVersion)
        .tlv(ScreenNameTlv, screenName.toLatin1())
        .tlv(RoastedPasswordTlv, OscarWire::roast(password.toLatin1()))
        .bytes(clientIdentityTlvs());
    return writer.data();
}

QByteArray OscarLoginFlow::keyRequest(const QString& screenName)
{
    return OscarWriter().tlv(ScreenNameTlv, screenName.toLatin1()).data();
}

QByteArray OscarLoginFlow::challengeLoginRequest(const QString& screenName, const QByteArray& key,
                                                 const QString& password)
{
    OscarWriter writer;
    writer.tlv(ScreenNameTlv, screenName.toLatin1())
        .tlv(PasswordDigestTlv, OscarWire::challengeDigest(key, password.toLatin1()))
        .tlv(PasswordHashedTlv, {})
        .bytes(clientIdentityTlvs());
    return writer.data();
}

bool OscarLoginFlow::parseKeyReply(const QByteArray& data, QByteArray& key)
{
    OscarReader reader(data);
    // A 2-byte length larger than the data fails the reader, so a truncated key is rejected rather
    // than used short.
    key = reader.bytes16();
    return reader.ok();
}

bool OscarLoginFlow::redirectsToTls(const QMap<quint16, QByteArray>& tlvs)
{
    const QByteArray state = tlvs.value(TlsStateTlv);
    // Only the first byte counts; a missing or empty TLV means no TLS.
    return !state.isEmpty() && state.at(0) != 0;
}

QList<OscarLoginFrame> OscarLoginFlow::start(const QString& screenName, const QString& password)
{
    m_challenge = !m_legacyAllowed;
    m_step = m_challenge ? Step::AwaitingKey : Step::AwaitingReply;
    // The TLS request follows whichever request carries the credentials: the legacy payload here,
    // or the challenge request once the key arrives.
    const QByteArray wantsTls = m_wantsTls ? OscarWriter().tlv(WantsTlsTlv, {}).data() : QByteArray();
    if (!m_challenge)
        return {OscarLoginFrame{1, 0, legacyLoginPayload(screenName, password) + wantsTls}};
    // The channel-1 frame carries only the version: the credentials follow
    // as SNACs once the server has handed out its key.
    return {OscarLoginFrame{1, 0, OscarWriter().u32(FlapVersion).data()},
            OscarLoginFrame{2, KeyRequestSubtype, keyRequest(screenName)}};
}

OscarLoginFlow::Event OscarLoginFlow::receive(const OscarFlap& flap, const QString& screenName,
                                              const QString& password, QList<OscarLoginFrame>& send,
                                              QMap<quint16, QByteArray>& reply)
{
    // Frames before start() or after the exchange ended are ignored.
    if (m_step == Step::Idle)
        return Event::None;
    // On the legacy path, the first frame on any channel ends the exchange as a reply.
    if (!m_challenge) {
        // The legacy reply comes on channel 4; a channel-1 one skips the version.
        reply = OscarWire::parseTlvs(flap.payload, flap.channel == 1 ? 4 : 0);
        m_step = Step::Idle;
        return Event::Reply;
    }
    if (flap.channel == 4) {
        // A server that answers the key request by closing the login with an
        // error names it in TLV 0x0008 (an unknown screen name, say); one that
        // closes it without a reason refused the request itself.
        reply = OscarWire::parseTlvs(flap.payload, 0);
        // Example: a channel-4 frame while AwaitingKey without TLV 0x0008 gives
        // ChallengeUnavailable; with the TLV, or while AwaitingReply, the TLVs come back as a
        // Reply.
        const bool answered = m_step == Step::AwaitingReply || reply.contains(ErrorTlv);
        m_step = Step::Idle;
        return answered ? Event::Reply : Event::ChallengeUnavailable;
    }
    if (flap.channel != 2)
        return Event::None;
    const OscarSnac snac = OscarWire::parseSnac(flap.payload);
    if (snac.family != AuthorizationFamily)
        return Event::None;
    switch (snac.subtype) {
    case ErrorSubtype:
        m_step = Step::Idle;
        return Event::ChallengeUnavailable;
    case KeyReplySubtype: {
        QByteArray key;
        // A key reply in another step, or one whose key does not fit, is ignored and the flow
        // keeps waiting.
        if (m_step != Step::AwaitingKey || !parseKeyReply(snac.data, key))
            return Event::None;
        QByteArray request = challengeLoginRequest(screenName, key, password);
        if (m_wantsTls)
            request += OscarWriter().tlv(WantsTlsTlv, {}).data();
        send.append(OscarLoginFrame{2, LoginRequestSubtype, request});
        // From here on, a channel-4 close counts as the answer to the credentials, with or without
        // an error TLV.
        m_step = Step::AwaitingReply;
        return Event::None;
    }
    case LoginReplySubtype:
        reply = OscarWire::parseTlvs(snac.data, 0);
        m_step = Step::Idle;
        return Event::Reply;
    default:
        return Event::None;
    }
}

void OscarLoginFlow::reset()
{
    // The settings and the chosen path are kept; only the step returns to Idle.
    m_step = Step::Idle;
}
