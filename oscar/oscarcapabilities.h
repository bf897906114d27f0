#pragma once

#include <QByteArray>
#include <QList>

// The 16-byte capability identifiers this client announces in its user info,
// in announcement order; built once at program start.
extern const QList<QByteArray> ORVEL_CHAT_CAPABILITIES;
// Chat invitation; also the rendezvous capability of room invitations.
extern const QByteArray CAP_CHAT;
// Send file; also the rendezvous capability of file proposals.
extern const QByteArray CAP_FILE_TRANSFER;
