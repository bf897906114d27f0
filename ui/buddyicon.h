#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

// Buddy icons: the pictures other people publish, and the round pictures the
// windows show for a person, with their initials where there is no picture.
namespace BuddyIcon {
// The largest icon accepted, in bytes and in pixels on a side. Published icons
// are a few kilobytes and at most a few dozen pixels wide.
inline constexpr qsizetype maximumBytes = 64 * 1024;
inline constexpr int maximumSide = 512;

// Received bytes as an image. The bytes are someone else's: only a small GIF,
// JPEG, PNG or BMP picture is decoded (never a format that can refer to other
// files), and anything else gives a null image.
QImage decode(const QByteArray& data);

// The first two characters of a screen name in upper case.
QString initials(const QString& name);

// A round picture size pixels wide for a screen of the given pixel ratio: the
// image when there is one, otherwise the initials in the accent colour.
QPixmap round(const QImage& image, const QString& name, int size, qreal pixelRatio = 1.0);
}
