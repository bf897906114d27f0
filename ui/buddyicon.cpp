/*
 * Turns received icon bytes into an image only after checking byte count, the format detected from
 * the content and the pixel size. It also paints round avatar pixmaps: either that image cropped
 * to a circle, or initials on a ringed background. Each failed check in decode() returns a null
 * QImage, and round() treats a null image as no picture and draws the initials.
 */
#include "ui/buddyicon.h"

#include "ui/palette.h"

#include <QBuffer>
#include <QFont>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace BuddyIcon {

QImage decode(const QByteArray& data)
{
    // Empty or oversized input is refused before any parsing.
    if (data.isEmpty() || data.size() > maximumBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // The format is read from the bytes, never guessed from a name, and only
    // plain raster formats are let through.
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    static const QList<QByteArray> allowed{"gif", "jpeg", "png", "bmp"};
    if (!allowed.contains(format))
        return {};
    QImageReader reader(&buffer, format);
    // Pins the reader to the one format already checked, so it cannot switch to another format
    // found in the content.
    reader.setDecideFormatFromContent(false);
    // The size comes from the image header, so a picture too large on a side is refused before its
    // pixels are decoded; a header that gives no valid size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maximumSide || size.height() > maximumSide)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

QString initials(const QString& name)
{
    // A one-character name gives one letter, and an empty name gives an empty string.
    return name.left(2).toUpper();
}

QPixmap round(const QImage& image, const QString& name, int size, qreal pixelRatio)
{
    // Works in device pixels, e.g. size 28 at ratio 2 gives 56; the minimum of 1 keeps the pixmap
    // valid for a zero size.
    const int device = qMax(1, qRound(size * pixelRatio));
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, device, device));
    painter.setClipPath(circle);
    if (!image.isNull()) {
        // Filled edge to edge: the middle of a picture that is not square.
        const QImage scaled = image.scaled(device, device, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Negative offsets centre the overflow, e.g. a 112x56 image filling 56 stays 112x56 and is
        // drawn at x = (56 - 112) / 2 = -28.
        painter.drawImage(QPoint((device - scaled.width()) / 2, (device - scaled.height()) / 2), scaled);
    } else {
        // As the conversation header draws them.
        painter.fillRect(QRect(0, 0, device, device), QColor(Palette::avatarBackground));
        // The ring is drawn without the circle clip.
        painter.setClipping(false);
        painter.setPen(QPen(QColor(Palette::accent), pixelRatio));
        // Inset by half the pen width, so the ring one logical pixel wide stays inside the pixmap.
        painter.drawEllipse(QRectF(0.5 * pixelRatio, 0.5 * pixelRatio, device - pixelRatio, device - pixelRatio));
        QFont font(Palette::fontFamily.toString());
        // Two fifths of the side, e.g. 56 device pixels give 22-pixel text.
        font.setPixelSize(qMax(1, device * 2 / 5));
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, device, device), Qt::AlignCenter, initials(name));
    }
    painter.end();
    // Set after painting in device pixels, so the pixmap is drawn at `size` logical pixels.
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

} // namespace BuddyIcon
