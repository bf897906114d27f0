#pragma once

#include <QString>

// The key under which every spelling of one screen name meets: in the maps
// kept per peer, the history file names, the trust store, the encryption
// transcripts and the message identifiers. "Jane Doe", "JANE DOE " and
// "janedoe" are one account.
namespace PeerKey {

// Lower case with every space (U+0020) removed, wherever it stands. Nothing
// else is trimmed: other white space stays part of the key.
QString of(const QString& screenName);

} // namespace PeerKey
