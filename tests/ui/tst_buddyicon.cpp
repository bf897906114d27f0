// Pictures other people publish: which bytes become an image, and the round
// picture (or initials) the windows show.
#include "ui/buddyicon.h"

#include "support/testenvironment.h"

#include <QBuffer>
#include <QTest>

namespace {

// Encodes a solid blue RGB32 picture of the given size in the given format and returns the bytes
// written to an in-memory buffer.
QByteArray encoded(const QSize& size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

class TestBuddyIcon : public QObject
{
    Q_OBJECT

private slots:
    void decodesOnlySmallRasterPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decoded");
        const QByteArray png = encoded(QSize(48, 48), "PNG");
        QTest::newRow("png") << png << true;
        QTest::newRow("jpeg") << encoded(QSize(48, 48), "JPEG") << true;
        QTest::newRow("bmp") << encoded(QSize(48, 48), "BMP") << true;
        // A side of exactly BuddyIcon::maximumSide is accepted; one pixel more is rejected.
        QTest::newRow("largest side") << encoded(QSize(BuddyIcon::maximumSide, 8), "PNG") << true;
        QTest::newRow("too wide") << encoded(QSize(BuddyIcon::maximumSide + 1, 8), "PNG") << false;
        // The bytes start with a valid PNG, but appending maximumBytes zero bytes pushes the total
        // past the limit, so the size alone rejects it.
        QTest::newRow("too many bytes") << png + QByteArray(BuddyIcon::maximumBytes, '\0') << false;
        QTest::newRow("truncated") << png.left(png.size() / 2) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not a picture") << QByteArray("hello, this is text") << false;
        // Formats that can name other files, or that are text, are never decoded.
        QTest::newRow("svg naming a file")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "width='8' height='8'><image xlink:href='file:///etc/passwd' width='8' height='8'/></svg>")
            << false;
        // XPM is a text format, so even a valid XPM picture is refused.
        QTest::newRow("xpm") << encoded(QSize(8, 8), "XPM") << false;
    }

    void decodesOnlySmallRasterPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decoded);
        const QImage image = BuddyIcon::decode(bytes);
        QCOMPARE(!image.isNull(), decoded);
    }

    void roundPictureOrInitials()
    {
        // The 30 by 20 source is not square, yet the checks below need it to cover the circle, top
        // included.
        const QImage blue = BuddyIcon::decode(encoded(QSize(30, 20), "PNG"));
        // A device pixel ratio of 2.0 doubles the pixels, so 28 logical units become a 56 by 56
        // image. (28, 28) is then the centre, and (28, 2) lies just inside the top of the circle.
        const QPixmap picture = BuddyIcon::round(blue, QStringLiteral("ann"), 28, 2.0);
        QCOMPARE(picture.deviceIndependentSize(), QSizeF(28, 28));
        const QImage shown = picture.toImage();
        QCOMPARE(shown.size(), QSize(56, 56));
        // Filled to the edge of the circle, clear outside it.
        QCOMPARE(shown.pixelColor(28, 28), QColor(Qt::blue));
        QCOMPARE(shown.pixelColor(28, 2), QColor(Qt::blue));
        QCOMPARE(shown.pixelColor(1, 1).alpha(), 0);

        // A null image falls back to drawn initials: the corner stays clear while a point near the
        // top of the disc is painted.
        const QImage initials = BuddyIcon::round(QImage(), QStringLiteral("ann lee"), 28).toImage();
        QCOMPARE(initials.pixelColor(0, 0).alpha(), 0);
        QVERIFY(initials.pixelColor(14, 3).alpha() > 0);
        // The expected "AN" is the first two letters of the name, not one letter per word; a
        // one-letter name gives just that letter in upper case.
        QCOMPARE(BuddyIcon::initials(QStringLiteral("ann lee")), QStringLiteral("AN"));
        QCOMPARE(BuddyIcon::initials(QStringLiteral("b")), QStringLiteral("B"));
    }
};

ORVEL_TEST_MAIN(TestBuddyIcon)
#include "tst_buddyicon.moc"
