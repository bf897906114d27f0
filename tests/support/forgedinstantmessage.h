#pragma once

#include <QString>

class FakeOscarServer;

// Lets the fake server play the part of a hostile relay: it delivers an
// instant message to a signed-on account under any sender name it likes.
namespace ForgedInstantMessage {
// Sends an incoming channel-1 ICBM (SNAC 0x0004/0x0007) with the text in
// ASCII to the BOS session of `to`. False when `to` has no session.
bool deliver(FakeOscarServer& server, const QString& to, const QString& claimedSender, const QString& text);
}
