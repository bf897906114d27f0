#pragma once

#include <QTextDocument>

class QTextObjectInterface;

// A rich-text document that fetches nothing. Everything a text names, images,
// backgrounds, style sheets, is looked for among the program's own compiled-in
// resources (":/…" or "qrc:/…") and nowhere else: no local or network file, no
// path relative to anything. Documents that show or convert text from outside
// the program are of this kind.
class SafeTextDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit SafeTextDocument(QObject* parent = nullptr);

    // The program's own picture that a name stands for, or an empty value.
    static QVariant ownResource(int type, const QUrl& name);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QObject* m_images = nullptr;
};
