/*
 * A text document that shows only images compiled into the program's resources. The resource
 * provider, the loadResource override and the image object handler all resolve names through
 * ownResource. A name of a file on disk, a remote host or any scheme other than qrc therefore
 * yields no image. An image without a picture takes up only the size its format gives and draws
 * nothing.
 */
#include "oscar/safetextdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextFormat>
#include <QTextObjectInterface>
#include <QUrl>

namespace {

// The compiled-in path a name stands for, or nothing when it names anything else.
QString ownResourcePath(const QUrl& name)
{
    if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0 && name.host().isEmpty())
        return QLatin1Char(':') + name.path();
    // A name without a scheme that already starts with ":/" is used as it stands.
    if (name.scheme().isEmpty() && name.host().isEmpty() && name.path().startsWith(QLatin1String(":/")))
        return name.path();
    return {};
}

// Qt's own image handler falls back to reading the named file itself when the
// document has no picture for a name; this one only asks the document.
class OwnImageHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override
    {
        const QTextImageFormat image = format.toImageFormat();
        const QImage picture = imageFor(document, image);
        // Without a picture the size is zero, unless the format gives a width or height; each of
        // these overrides its own dimension separately.
        QSizeF size = picture.isNull() ? QSizeF(0, 0) : QSizeF(picture.size());
        if (image.hasProperty(QTextFormat::ImageWidth))
            size.setWidth(image.width());
        if (image.hasProperty(QTextFormat::ImageHeight))
            size.setHeight(image.height());
        return size;
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                    const QTextFormat& format) override
    {
        const QImage picture = imageFor(document, format.toImageFormat());
        if (!picture.isNull())
            painter->drawImage(rect, picture);
    }

private:
    static QImage imageFor(QTextDocument* document, const QTextImageFormat& format)
    {
        // resource() consults only the document's own lookups. Only a QImage or a QPixmap is
        // accepted, and any other value gives a null image.
        const QVariant data = document->resource(QTextDocument::ImageResource, QUrl(format.name()));
        if (data.userType() == QMetaType::QImage)
            return data.value<QImage>();
        if (data.userType() == QMetaType::QPixmap)
            return data.value<QPixmap>().toImage();
        return {};
    }
};

} // namespace

SafeTextDocument::SafeTextDocument(QObject* parent)
    : QTextDocument(parent)
    , m_images(new OwnImageHandler(this))
{
    // A provider of the document's own stands before any application-wide one.
    setResourceProvider([](const QUrl& name) { return ownResource(QTextDocument::ImageResource, name); });
    // Registering for ImageObject replaces the layout's default image handler, so inline images go
    // through imageFor.
    documentLayout()->registerHandler(QTextFormat::ImageObject, m_images);
}

QVariant SafeTextDocument::ownResource(int type, const QUrl& name)
{
    const QString path = ownResourcePath(name);
    // Resource types other than images are refused even for a resource path.
    if (path.isEmpty() || type != QTextDocument::ImageResource)
        return {};
    QImage image(path);
    // A resource path that does not load gives an empty QVariant rather than a null image.
    return image.isNull() ? QVariant() : QVariant(image);
}

QVariant SafeTextDocument::loadResource(int type, const QUrl& name)
{
    // Resources that Qt requests through loadResource follow the same rule as the provider.
    return ownResource(type, name);
}

#include "safetextdocument.moc"
#include "moc_safetextdocument.cpp"
