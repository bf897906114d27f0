// Every text the interface shows goes through the translation system, and the
// template generated at build time carries every text the windows ask for.
#include "support/markingtranslator.h"
#include "support/testenvironment.h"
#include "support/uicatalogue.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {

// True when the text has at least two letters in a row from any script, so "OK" or "Ab" counts but
// "%1", "42", "…" or a lone "I" does not; texts like these need no translation and are dropped
// below.
bool hasWord(const QString& text)
{
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression word(QStringLiteral(R"(\p{L}{2,})"));
    return word.match(text).hasMatch();
}

// Texts under root that a user sees or hears and that contain a word.
QStringList visibleTexts(const QWidget* root)
{
    // The root is added by hand because findChildren searches all descendants recursively but
    // never includes the object it is called on.
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>())
        widgets.append(child);
    // Only the root's window title is collected; titles set on child widgets are not read.
    QStringList texts{root->windowTitle()};
    for (const QWidget* widget : std::as_const(widgets)) {
        // Tooltips and accessible names are read from every widget whatever its type, since they
        // are shown or spoken even for widgets that have no text of their own.
        texts << widget->toolTip() << widget->accessibleName();
        // None of these classes inherits another, so each widget adds at most one kind of
        // type-specific text.
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
        else if (const auto* line = qobject_cast<const QLineEdit*>(widget))
            texts << line->placeholderText();
        else if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
            texts << edit->placeholderText();
        else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        }
    }
    // Empty tooltips, names and placeholders fall out here, so only real wording reaches the
    // check.
    texts.removeIf([](const QString& text) { return !hasWord(text); });
    return texts;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyShownTextIsTranslatable_data();
    void everyShownTextIsTranslatable();
    void templateHoldsEveryTextTheWindowsAsk();

private:
    // Lives as long as the test object and stays installed from initTestCase to cleanupTestCase,
    // so every window built by the tests asks it for its texts.
    MarkingTranslator m_translator;
};

void TestTranslations::initTestCase()
{
    // If installing failed, no text would carry the marker and every row would fail for a reason
    // unrelated to the window under test.
    QVERIFY(QCoreApplication::installTranslator(&m_translator));
}

void TestTranslations::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

void TestTranslations::everyShownTextIsTranslatable_data()
{
    // A row stores only an index because the window is built inside the test itself; this works
    // only if UiCatalogue::windows() gives the same order on each call.
    QTest::addColumn<int>("index");
    const QList<UiCatalogue::Entry> windows = UiCatalogue::windows();
    for (int i = 0; i < windows.size(); ++i)
        QTest::newRow(qPrintable(windows.at(i).name)) << i;
}

void TestTranslations::everyShownTextIsTranslatable()
{
    QFETCH(int, index);
    const std::unique_ptr<QWidget> window = UiCatalogue::windows().at(index).make();
    const QStringList texts = visibleTexts(window.get());
    QStringList untranslated;
    for (const QString& text : texts) {
        // A text that went through the installed translator carries MarkingTranslator::Open; one
        // without it was set without asking the translator.
        if (!text.contains(MarkingTranslator::Open))
            untranslated.append(text);
    }
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral(" | "))));
}

void TestTranslations::templateHoldsEveryTextTheWindowsAsk()
{
    const QString path = qEnvironmentVariable("ORVEL_TEST_BUILD_DIR") + QStringLiteral("/translations/orvel-dora.ts");
    QFile file(path);
    // A missing template skips the test instead of failing it, because the template is only
    // generated when the linguist tools were found at configure time.
    if (!file.exists())
        QSKIP("no translation template: Qt's linguist tools were not there when the build was configured");
    QVERIFY(file.open(QIODevice::ReadOnly));

    // Keys are "context|source", the same shape as the translator's entries: context "A" with
    // source "Save" gives "A|Save", so a text only matches in its own context.
    QSet<QString> inTemplate;
    QString sourceLanguage;
    // Holds the last <name> read; in the .ts format each context's <name> comes before its
    // <message> elements, so every <source> is keyed by its own context.
    QString context;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("TS"))
            sourceLanguage = xml.attributes().value(QLatin1String("sourcelanguage")).toString();
        else if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            inTemplate.insert(context + QLatin1Char('|') + xml.readElementText());
    }
    // An error makes atEnd() true and ends the loop early, so without this check a truncated
    // template could pass with only some of its entries.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(sourceLanguage, QStringLiteral("en"));

    // Build every window once more so the translator sees each text asked for.
    for (const UiCatalogue::Entry& entry : UiCatalogue::windows())
        entry.make();
    const QStringList ours = UiCatalogue::declaredWidgetClasses(qEnvironmentVariable("ORVEL_TEST_SOURCE_DIR"));
    QStringList missing;
    int checked = 0;
    // The part before the first '|' is the context; only contexts that are widget classes declared
    // in the program's sources are checked.
    for (const QString& asked : m_translator.asked()) {
        if (!ours.contains(asked.section(QLatin1Char('|'), 0, 0)))
            continue; // Qt's own texts
        ++checked;
        if (!inTemplate.contains(asked))
            missing.append(asked);
    }
    // Requires more than 50 checked texts so the test cannot pass with almost nothing seen, for
    // example with an empty class list; the message gives the actual count.
    QVERIFY2(checked > 50, qPrintable(QString::number(checked)));
    // Sorted so the failure message is stable and groups missing texts by context.
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("\n"))));
}

ORVEL_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
