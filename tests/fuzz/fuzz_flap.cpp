// FLAP cutting with arbitrary chunking, then SNAC headers and TLV lists of
// every frame cut. The same stream is cut once in one piece and once in the
// chunks the input chooses; both must give the same frames, and the TLV map
// must agree with a walk of the same bytes through the reader.

#include "fuzzinput.h"
#include "support/capturefiles.h"

#include "oscar/oscarclient.h"
#include "oscar/oscarcodec.h"

#include <QDir>
#include <QList>

namespace {

QList<OscarFlap> cutAll(const QList<QByteArray>& chunks, bool& bad)
{
    FlapBuffer buffer;
    QList<OscarFlap> frames;
    bad = false;
    for (const QByteArray& chunk : chunks) {
        buffer.append(chunk);
        OscarFlap frame;
        for (;;) {
            const FlapBuffer::Result result = buffer.take(frame);
            if (result == FlapBuffer::Result::Frame) {
                frames.append(frame);
                continue;
            }
            if (result == FlapBuffer::Result::BadMarker)
                bad = true;
            break;
        }
    }
    return frames;
}

void checkTlvs(const QByteArray& data, int offset)
{
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(data, offset);
    QMap<quint16, QByteArray> walked;
    OscarReader reader(data, qMax(offset, 0));
    quint16 type = 0;
    QByteArray value;
    while (reader.tlv(type, value))
        walked.insert(type, value);
    if (offset <= data.size() && tlvs != walked)
        abort();
}

void writeSeeds(const QString& directory)
{
    const QStringList names = QDir(qEnvironmentVariable("ORVEL_CAPTURES_DIR")).entryList({QStringLiteral("*.hex")});
    QByteArray all;
    quint16 sequence = 1;
    for (const QString& name : names) {
        const quint8 channel = name.startsWith(QLatin1String("flap-ch1")) ? 1 : name.startsWith(QLatin1String("flap-ch4")) ? 4 : 2;
        const QByteArray frame = OscarWire::frame(channel, sequence++, CaptureFiles::payload(name));
        all += frame;
        // No chunk sizes: the stream in one piece.
        Fuzz::writeSeed(directory, name, QByteArray(1, '\0') + frame);
    }
    // Three chunk sizes cycling over every capture in a row.
    Fuzz::writeSeed(directory, QStringLiteral("all-chunked"), QByteArray("\x03\x01\x07\x40", 4) + all);
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startTarget(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    QList<quint8> sizes;
    for (int i = input.u8() % 8; i > 0; --i)
        sizes.append(input.u8());
    const QByteArray stream = input.rest();

    QList<QByteArray> chunks;
    for (qsizetype pos = 0, i = 0; pos < stream.size(); ++i) {
        const qsizetype length = sizes.isEmpty() ? stream.size() : qMax<qsizetype>(1, sizes.at(i % sizes.size()));
        chunks.append(stream.mid(pos, length));
        pos += length;
    }

    bool badWhole = false;
    bool badChunked = false;
    const QList<OscarFlap> whole = cutAll({stream}, badWhole);
    const QList<OscarFlap> chunked = cutAll(chunks, badChunked);
    if (whole.size() != chunked.size() || badWhole != badChunked)
        abort();
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (whole.at(i).channel != chunked.at(i).channel || whole.at(i).payload != chunked.at(i).payload)
            abort();
        const QByteArray& payload = whole.at(i).payload;
        const OscarSnac snac = OscarWire::parseSnac(payload);
        checkTlvs(payload, 0);
        checkTlvs(snac.data, 0);
        checkTlvs(payload, OscarWire::SnacHeaderSize);
        OscarClient::parseFamilyList(snac.data);
        OscarClient::parseBosAddress(QString::fromLatin1(snac.data), QStringLiteral("127.0.0.1"), 5190);
    }
    return 0;
}
