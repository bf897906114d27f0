// The sounds and pictures compiled into the program: every path the program
// loads exists, sounds are short 16-bit PCM WAV files, pictures decode.
#include "support/testenvironment.h"

#include <QFile>
#include <QImage>
#include <QtEndian>

// Each _data slot adds one row per resource, and Qt Test runs the matching slot once for every
// row.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void soundsAreShortPcm_data();
    void soundsAreShortPcm();
    void picturesDecode_data();
    void picturesDecode();
};

void TestResources::soundsAreShortPcm_data()
{
    QTest::addColumn<QString>("path");
    // Each name becomes the resource path ":/<name>.wav". A name missing from the resources makes
    // the open below fail, with the path as the message.
    const char* names[] = {"aim_dooropen", "aim_doorslam", "aim_imrcv", "aim_imsend", "aim_newalert",
                           "aim_talkend", "aim_ring", "aim_newmail", "aim_cashregister", "aim_talkstop",
                           "aim_talkbeg", "aim_phone", "aim_moo"};
    for (const char* name : names)
        QTest::newRow(name) << QStringLiteral(":/%1.wav").arg(QLatin1String(name));
}

void TestResources::soundsAreShortPcm()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray wav = file.readAll();
    // A minimal WAV header is 44 bytes. Anything shorter cannot hold the fields read at fixed
    // offsets below.
    QVERIFY(wav.size() > 44);
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    // Bytes 8 to 15 must hold "WAVE" followed by the "fmt " chunk id. That puts the format chunk
    // first, which is what makes offsets 20, 28 and 34 valid.
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    const auto u16 = [&wav](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    const auto u32 = [&wav](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    QCOMPARE(u16(20), quint16(1)); // PCM
    // Offset 34 holds the bits per sample.
    QCOMPARE(u16(34), quint16(16));
    // Offset 28 holds the byte rate, the number of bytes in one second of audio.
    const quint32 byteRate = u32(28);
    QVERIFY(byteRate > 0);

    // Walk the chunks to the sample data.
    int at = 12;
    quint32 dataSize = 0;
    // The walk starts at 12, just past the RIFF header. Each chunk has an 8-byte header (id, size)
    // followed by its body. For example, a 16-byte fmt chunk at 12 moves the walk to 12 + 8 + 16 =
    // 36. If fewer than 8 bytes remain, the loop ends and dataSize stays 0.
    while (at + 8 <= wav.size()) {
        const quint32 size = u32(at + 4);
        if (wav.mid(at, 4) == "data") {
            dataSize = size;
            break;
        }
        // An odd chunk size is followed by one pad byte. A 3-byte chunk at 36 therefore moves the
        // walk to 36 + 8 + 3 + 1 = 48.
        at += 8 + int(size) + int(size & 1);
    }
    QVERIFY(dataSize > 0);
    // The sum is taken in qint64 so a large size read from the file cannot overflow int. The data
    // chunk must fit inside the file.
    QVERIFY(at + 8 + qint64(dataSize) <= wav.size());
    // byteRate bytes is one second of audio. At a byte rate of 44100, for example, the data must
    // be under 44100 bytes.
    QVERIFY2(dataSize < byteRate, "a sound lasts under a second");
}

void TestResources::picturesDecode_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("square");
    // The app icon must be square; the splash and logo must not be.
    QTest::newRow("app icon") << ":/orvel_chat_app_icon.png" << true;
    QTest::newRow("splash") << ":/orvel_chat_running_splash.png" << false;
    QTest::newRow("login logo") << ":/orvel_chat_login_logo.png" << false;
}

void TestResources::picturesDecode()
{
    QFETCH(QString, path);
    QFETCH(bool, square);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    // Each picture must be at least 64 pixels wide.
    QVERIFY(image.width() >= 64);
    QCOMPARE(image.width() == image.height(), square);
}

ORVEL_TEST_MAIN(TestResources)
#include "tst_resources.moc"
