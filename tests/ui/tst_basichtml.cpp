/*
 * Checks the message markup helpers of BasicHtml against tables of inputs and expected outputs.
 * looksLikeHtml decides whether text is taken as markup, and sanitize keeps only a small set of
 * formatting elements and safe links. plainText turns markup into plain text, and messageHtml
 * turns plain text into markup with web and mail addresses made into links. Each _data function
 * fills the table that its matching test reads row by row. Expected sanitiser outputs are fed back
 * in, and messageHtml output goes through sanitize, so the generated and sanitised forms have to
 * agree.
 */
#include "oscar/basichtml.h"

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
    void plainAddressesBecomeLinks_data();
    void plainAddressesBecomeLinks();
};

void TestBasicHtml::detectsTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("html");

    QTest::newRow("plain") << "hello there" << false;
    // A digit after '<' does not start a tag, and neither does a '<' or '>' without its partner.
    QTest::newRow("less-than digit") << "if a <3 then" << false;
    QTest::newRow("less-than without closing") << "a < b and c" << false;
    QTest::newRow("greater-than only") << "x > y" << false;
    // A letter after '<' with a '>' later on is taken as a tag, so this comparison counts as
    // markup.
    QTest::newRow("comparison reads as tag") << "if a < b and c > d" << true;
    QTest::newRow("closing tag alone") << "done</b>" << true;
    // Spaces around the slash and the name still read as a closing tag for detection. The
    // sanitiser, by contrast, treats "< script" as text.
    QTest::newRow("spaced closing tag") << "< / i >" << true;
    QTest::newRow("bold word") << "<b>hi</b>" << true;
    QTest::newRow("tag inside prose") << "see <a href=x>this</a> ok" << true;
    // An accented letter after '<' is not taken as the start of a tag, and neither is an empty
    // pair of brackets.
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
    // Each output doubles as an input in the test below, so it must already be in the sanitiser's
    // own form.
    QTest::addColumn<QString>("output");

    QTest::newRow("empty") << "" << "";
    QTest::newRow("script in capitals with attributes")
        << "a<SCRIPT type=\"text/javascript\">alert(1)</SCRIPT >b" << "ab";
    // A space right after '<' makes it text, which is escaped, while the spaced closing tag is
    // still dropped.
    QTest::newRow("less-than and space is text") << "x< script>y</ script >z" << "x&lt; script&gt;yz";
    QTest::newRow("content across lines") << "1<style>\nb{}\n</style>2" << "12";
    QTest::newRow("two scripts keep the middle")
        << "<script>a</script>keep<script>b</script>" << "keep";
    // With no closing tag, the dropped content runs to the end of the input.
    QTest::newRow("unclosed script goes with the rest") << "ok<script>alert(1)" << "ok";
    // The iframe's content lasts until its own closing tag; a different closing tag does not end
    // it, so the whole rest goes.
    QTest::newRow("mismatched closing") << "<iframe src=x></object>after" << "";
    QTest::newRow("iframe object embed math")
        << "<iframe></iframe><object>o</object><embed x></embed><math>m</math>." << ".";
    QTest::newRow("svg with an image")
        << "<svg><image href=\"/tmp/x.png\"/><text>t</text></svg>ok" << "ok";
    QTest::newRow("image with handler") << "see <img src=x onerror=\"alert(1)\"> now" << "see  now";
    // The inner image and the fragment in front of it both vanish, and the leftover '>' is escaped
    // as text.
    QTest::newRow("tag hidden inside a tag") << "<im<img>g src=/tmp/x.png>" << "g src=/tmp/x.png&gt;";
    QTest::newRow("table background") << "<table background=\"/tmp/x.png\"><tr><td>hi</td></tr></table>" << "hi";
    // Only the style attribute is removed; the span itself is kept.
    QTest::newRow("background image in a style")
        << "<span style=\"background-image:url(/tmp/x.png)\">x</span>" << "<span>x</span>";
    QTest::newRow("body wrapper with a background")
        << "<HTML><BODY BGCOLOR=\"#fff\" background=\"x.png\"><p>p</p></BODY></HTML>" << "<p>p</p>";
    QTest::newRow("form fields")
        << "<form action=x>in<input name=a src=y.png type=image><button>b</button></form>" << "inb";
    QTest::newRow("link meta base")
        << "<link rel=stylesheet href=x.css><meta http-equiv=refresh content=0><base href=file:///>t" << "t";
    QTest::newRow("markup inside a text area") << "<textarea><img src=x></textarea>t" << "t";
    QTest::newRow("noscript") << "<noscript><b>n</b></noscript>t" << "t";
    QTest::newRow("comments") << "a<!-- <img src=x> -->b<!--unclosed <b>c" << "ab";
    // Names that merely begin like a dropped element are unknown elements: their tags go and their
    // text stays.
    QTest::newRow("unknown elements give their text") << "<imgur>x</imgur><scripts>y</scripts>" << "xy";
    QTest::newRow("attributes dropped from kept elements")
        << "<b onmouseover=x class=y>t</b><p align=center style=\"color:red\">q</p>" << "<b>t</b><p>q</p>";
    QTest::newRow("simple formatting kept")
        << "<div style=x><em>e</em> <strong>s</strong> <u>u</u> <s>s</s> <i>i</i></div>"
        << "<em>e</em> <strong>s</strong> <u>u</u> <s>s</s> <i>i</i>";
    // Elements still open at the end are closed, innermost first.
    QTest::newRow("unclosed tags are closed") << "<b>bold<i>both" << "<b>bold<i>both</i></b>";
    QTest::newRow("line breaks") << "a<BR>b</br>c" << "a<br>b<br>c";
    QTest::newRow("uppercase font keeps colour and size")
        << "<FONT COLOR=\"#FF0000\" SIZE=\"3\" FACE=\"Arial\" BACK=\"#fff\">x</FONT>"
        << "<font color=\"#FF0000\" size=\"3\">x</font>";
    QTest::newRow("font colour name") << "<font color=blue>x</font>" << "<font color=\"blue\">x</font>";
    // A value containing ';' is rejected, and a font whose attributes all fail loses its tags
    // entirely.
    QTest::newRow("font colour carrying a style")
        << "<font color=\"red;background:url(x)\" size=\"3;x\">x</font>" << "x";
    QTest::newRow("font unknown colour, size out of range") << "<font color=notacolour size=9>x</font>" << "x";
    // Entities in an attribute are decoded before the colour is checked, so the encoded hash gives
    // a valid colour.
    QTest::newRow("font colour entity encoded")
        << "<font color=\"&#x23;00ff00\">x</font>" << "<font color=\"#00ff00\">x</font>";
    QTest::newRow("link keeps only its address")
        << "<a href=\"http://x\" onclick=\"evil()\" style=\"x\">x</a>" << "<a href=\"http://x\">x</a>";
    QTest::newRow("https link padded")
        << "<a href=\"  https://example.org/p?q=1&amp;r=2\n\">x</a>"
        << "<a href=\"https://example.org/p?q=1&amp;r=2\">x</a>";
    // The tag, the attribute and the scheme come out in lower case; the rest of the address keeps
    // its case.
    QTest::newRow("mailto in capitals") << "<A HREF=\"MAILTO:bob@example.org\">m</A>" << "<a href=\"mailto:bob@example.org\">m</a>";
    QTest::newRow("javascript link") << "<a href=\"javascript:alert(1)\">x</a>" << "x";
    // Encoded characters, tabs and leading control characters are all seen through before the
    // scheme is checked. Each of these still counts as a script link, and only the link text
    // stays.
    QTest::newRow("javascript link entity encoded") << "<a href=\"&#106;avascript:alert(1)\">x</a>" << "x";
    QTest::newRow("javascript link with a tab") << "<a href=\"java\tscript:alert(1)\">x</a>" << "x";
    QTest::newRow("javascript link after control characters") << "<a href=\"\x01 javascript:alert(1)\">x</a>" << "x";
    // None of the following keeps its link: a data or file address, a path, a protocol-relative
    // address or http with no host. Each reduces to the link text.
    QTest::newRow("data link") << "<a href=\"data:text/html,<b>x</b>\">x</a>" << "x";
    QTest::newRow("file link") << "<a href=\"file:///etc/passwd\">x</a>" << "x";
    QTest::newRow("relative link") << "<a href=\"/etc/passwd\">x</a>" << "x";
    QTest::newRow("network share link") << "<a href=\"//host/share/x.png\">x</a>" << "x";
    QTest::newRow("http without host") << "<a href=\"http:/etc/passwd\">x</a>" << "x";
    QTest::newRow("entities stay escaped") << "<b>&lt;&amp;&gt;</b>" << "<b>&lt;&amp;&gt;</b>";
    // Entities that cannot form markup are decoded to their characters, while those for '<', '&'
    // and '>' in the row above stay escaped.
    QTest::newRow("entities decoded where harmless") << "<i>&quot;&#x41;&eacute;</i>" << "<i>\"A\u00e9</i>";
    QTest::newRow("text without tags is escaped") << "a < b & c" << "a &lt; b &amp; c";
}

void TestBasicHtml::sanitizesDangerousElements()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(BasicHtml::sanitize(input), output);
    // What the sanitiser writes, it keeps as it is.
    QCOMPARE(BasicHtml::sanitize(output), output);
}

void TestBasicHtml::plainTextDropsMarkup_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");

    QTest::newRow("bold word") << "<b>word</b>" << "word";
    QTest::newRow("entities") << "a &lt; b &amp; c" << "a < b & c";
    QTest::newRow("line break tag") << "one<br>two" << "one\ntwo";
    QTest::newRow("wrapped body") << "<HTML><BODY><I>x</I> y</BODY></HTML>" << "x y";
    // Script and style contents are dropped, not turned into text.
    QTest::newRow("script and style text") << "a<script>b</script><style>c</style>d" << "ad";
    // Decoding happens once, so encoded markup becomes literal text and is never parsed as a tag.
    QTest::newRow("markup written as entities") << "&lt;img src=x&gt;" << "<img src=x>";
}

void TestBasicHtml::plainTextDropsMarkup()
{
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QCOMPARE(BasicHtml::plainText(html), plain);
}

void TestBasicHtml::plainAddressesBecomeLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    QTest::newRow("web address in a sentence")
        << "see https://example.org/a?b=1&c=2." << "see <a href=\"https://example.org/a?b=1&amp;c=2\">"
                                                     "https://example.org/a?b=1&amp;c=2</a>.";
    QTest::newRow("in brackets, any case") << "(HTTP://Example.org)"
                                           << "(<a href=\"http://example.org\">HTTP://Example.org</a>)";
    QTest::newRow("mail address") << "mailto:ann@example.org" << "<a href=\"mailto:ann@example.org\">"
                                                                 "mailto:ann@example.org</a>";
    // The line break between the addresses becomes a br element.
    QTest::newRow("two on two lines") << "http://a.example\nhttps://b.example"
                                      << "<a href=\"http://a.example\">http://a.example</a><br>"
                                         "<a href=\"https://b.example\">https://b.example</a>";
    QTest::newRow("quote ends the address")
        << "https://x.example/\"onmouseover=\"alert(1)"
        << "<a href=\"https://x.example/\">https://x.example/</a>&quot;onmouseover=&quot;alert(1)";
    QTest::newRow("other schemes stay text")
        << "file:///etc/passwd javascript:alert(1) ftp://x.example"
        << "file:///etc/passwd javascript:alert(1) ftp://x.example";
    QTest::newRow("no host is no link") << "http:///etc/passwd" << "http:///etc/passwd";
    QTest::newRow("no address") << "a < b & c" << "a &lt; b &amp; c";
}

void TestBasicHtml::plainAddressesBecomeLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(BasicHtml::messageHtml(text), html);
    // hasLink must agree with whether the generated markup contains an anchor.
    QCOMPARE(BasicHtml::hasLink(html), html.contains(QLatin1String("<a ")));
    // The links made here are ones the sanitiser keeps, and it adds none.
    QCOMPARE(BasicHtml::sanitize(html).count(QLatin1String("<a href=")), html.count(QLatin1String("<a href=")));
}

ORVEL_TEST_MAIN(TestBasicHtml)
#include "tst_basichtml.moc"
