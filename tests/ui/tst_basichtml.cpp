#include "ui/basichtml.h"

#include "support/testenvironment.h"

class TestBasicHtml : public QObject
{
    Q_OBJECT

private slots:
    void detectsTags_data();
    void detectsTags();
    void sanitizesDangerousElements_data();
    void sanitizesDangerousElements();
    void plainTextDropsMarkup_data();
    void plainTextDropsMarkup();
};

void TestBasicHtml::detectsTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("html");

    QTest::newRow("plain") << "hello there" << false;
    QTest::newRow("less-than digit") << "if a <3 then" << false;
    QTest::newRow("less-than without closing") << "a < b and c" << false;
    QTest::newRow("greater-than only") << "x > y" << false;
    QTest::newRow("comparison reads as tag") << "if a < b and c > d" << true;
    QTest::newRow("closing tag alone") << "done</b>" << true;
    QTest::newRow("spaced closing tag") << "< / i >" << true;
    QTest::newRow("bold word") << "<b>hi</b>" << true;
    QTest::newRow("tag inside prose") << "see <a href=x>this</a> ok" << true;
    QTest::newRow("non-ascii letter") << "<é>" << false;
    QTest::newRow("empty tag") << "<>" << false;
}

void TestBasicHtml::detectsTags()
{
    QFETCH(QString, text);
    QFETCH(bool, html);
    QCOMPARE(BasicHtml::looksLikeHtml(text), html);
}

void TestBasicHtml::sanitizesDangerousElements_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");

    QTest::newRow("script in capitals with attributes")
        << "a<SCRIPT type=\"text/javascript\">alert(1)</SCRIPT >b" << "ab";
    QTest::newRow("spaces inside closing tag") << "x< script>y</ script >z" << "xz";
    QTest::newRow("content across lines") << "1<style>\nb{}\n</style>2" << "12";
    QTest::newRow("two scripts keep the middle")
        << "<script>a</script>keep<script>b</script>" << "keep";
    QTest::newRow("unclosed script stays") << "<script>alert(1)" << "<script>alert(1)";
    QTest::newRow("mismatched closing stays") << "<iframe src=x></object>" << "<iframe src=x></object>";
    QTest::newRow("nearest closing tag") << "<svg>a</svg>mid<svg>b</svg>" << "mid";
    QTest::newRow("iframe object embed math")
        << "<iframe></iframe><object>o</object><embed x></embed><math>m</math>." << ".";
    QTest::newRow("image with handler") << "see <img src=x onerror=\"alert(1)\"> now" << "see  now";
    QTest::newRow("single tags only")
        << "<form action=x>in<input name=a><button>b</button></form><link rel=x><meta a><base href=y>"
        << "inb</button></form>";
    QTest::newRow("anchor with handler stays")
        << "<a href=\"http://x\" onclick=\"evil()\">x</a>" << "<a href=\"http://x\" onclick=\"evil()\">x</a>";
    QTest::newRow("word boundary") << "<imgur>x</imgur><scripts>y</scripts>" << "<imgur>x</imgur><scripts>y</scripts>";
    QTest::newRow("entities unchanged") << "<b>&lt;&amp;</b>" << "<b>&lt;&amp;</b>";
}

void TestBasicHtml::sanitizesDangerousElements()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(BasicHtml::sanitize(input), output);
}

void TestBasicHtml::plainTextDropsMarkup_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");

    QTest::newRow("bold word") << "<b>word</b>" << "word";
    QTest::newRow("entities") << "a &lt; b &amp; c" << "a < b & c";
    QTest::newRow("line break tag") << "one<br>two" << "one\ntwo";
    QTest::newRow("wrapped body") << "<HTML><BODY><I>x</I> y</BODY></HTML>" << "x y";
}

void TestBasicHtml::plainTextDropsMarkup()
{
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QCOMPARE(BasicHtml::plainText(html), plain);
}

ORVEL_TEST_MAIN(TestBasicHtml)
#include "tst_basichtml.moc"
