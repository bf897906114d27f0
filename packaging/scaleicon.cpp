// Writes the application icon into a hicolor theme tree at the given sizes:
//     orvel-scale-icon SOURCE.png OUTPUT_DIR ICON_NAME SIZE...
// gives OUTPUT_DIR/<size>x<size>/apps/ICON_NAME.png for every SIZE. Runs at build
// time; the same source and Qt give byte-identical files.
#include <QDir>
#include <QImage>
#include <QTextStream>

int main(int argc, char** argv)
{
    QTextStream err(stderr);
    if (argc < 5) {
        err << "usage: orvel-scale-icon SOURCE.png OUTPUT_DIR ICON_NAME SIZE...\n";
        return 2;
    }
    const QString sourcePath = QString::fromLocal8Bit(argv[1]);
    const QString outputDir = QString::fromLocal8Bit(argv[2]);
    const QString iconName = QString::fromLocal8Bit(argv[3]);

    QImage source(sourcePath);
    if (source.isNull()) {
        err << "cannot read " << sourcePath << '\n';
        return 1;
    }
    // Averaging premultiplied pixels keeps the transparent corners from
    // bleeding dark fringes into the edge of the tile.
    source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size <= 0 || size > source.width() || size > source.height()) {
            err << "bad icon size " << argv[i] << '\n';
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outputDir).arg(size);
        const QString path = QStringLiteral("%1/%2.png").arg(dir, iconName);
        const QImage scaled = source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32);
        if (!QDir().mkpath(dir) || !scaled.save(path, "PNG")) {
            err << "cannot write " << path << '\n';
            return 1;
        }
    }
    return 0;
}
