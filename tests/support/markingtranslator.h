#pragma once

#include <QChar>
#include <QSet>
#include <QString>
#include <QTranslator>

// Wraps every translated text in « » and remembers what was asked as
// "context|source", so any text on screen without the marks never passed
// through tr().
class MarkingTranslator : public QTranslator
{
public:
    static constexpr QChar Open{0x00AB};  // «
    static constexpr QChar Close{0x00BB}; // »

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        const QString source = QString::fromUtf8(sourceText);
        m_asked.insert(QString::fromUtf8(context) + QLatin1Char('|') + source);
        return Open + source + Close;
    }
    bool isEmpty() const override { return false; }
    QSet<QString> asked() const { return m_asked; }

private:
    mutable QSet<QString> m_asked;
};
