#pragma once

#include <QByteArray>
#include <QString>

// Binary values inside message text travel as URL-safe Base64 without "=".
// Older and foreign clients sometimes send the standard alphabet with
// padding, so decoding falls back to it.
namespace WireBase64 {
QString encode(const QByteArray& bytes);
// Trims, then tries strict URL-safe decoding and, when that yields nothing,
// strict standard decoding. Empty for empty or undecodable text.
QByteArray decode(const QString& text);
// For frames whose senders may pad or wrap the text: every character outside
// the URL-safe alphabet is skipped, then the rest is decoded.
QByteArray decodeLenient(const QString& text);
}
