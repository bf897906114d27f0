/*
 * Checks how ProfilePage behaves across a request: showLoading replaces whatever was shown with
 * the requested name and a loading text, and setProfile, showUnavailable or showWarningLevel then
 * fill that page in. The helpers find labels and buttons by object name or caption, so the tests
 * depend on the page naming its widgets "title", "details", "notice", "warn" and "editProfile".
 * Each slot builds its own page, so no state carries from one test to the next.
 */
#include "oscar/oscartypes.h"
#include "support/testenvironment.h"
#include "ui/profilepage.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

// The profile page between a request and its answer: it must never keep
// showing the previous person once another one was asked for.
class TestProfilePage : public QObject
{
    Q_OBJECT

    static QString label(ProfilePage& page, const char* name)
    {
        // findChild returns null when no label has that object name, so a renamed widget crashes
        // the test here instead of failing a comparison.
        return page.findChild<QLabel*>(QLatin1String(name))->text();
    }

    static void click(ProfilePage& page, const QString& text)
    {
        // Every button with a matching caption is clicked, not just the first. Two buttons with
        // the same caption would each emit, and the count checks would then fail.
        for (QPushButton* button : page.findChildren<QPushButton*>())
            if (button->text() == text)
                button->click();
    }

private slots:
    void showsLoadingThenTheUnavailableText()
    {
        ProfilePage page;
        // The earlier profile sets up the stale page that showLoading has to overwrite.
        BuddyProfile previous;
        previous.screenName = QStringLiteral("Ann Lee");
        previous.profile = QStringLiteral("Hello");
        page.setProfile(previous);

        // The name is passed with spaces around it on purpose. The title and shownScreenName are
        // expected to show it trimmed.
        page.showLoading(QStringLiteral(" Carol Sample "));
        QCOMPARE(label(page, "title"), QStringLiteral("Carol Sample"));
        QCOMPARE(label(page, "details"), QStringLiteral("Loading\u2026"));
        QCOMPARE(page.shownScreenName(), QStringLiteral("Carol Sample"));

        page.showUnavailable(QStringLiteral("Carol Sample"), QStringLiteral("Carol Sample is not signed on."));
        QCOMPARE(label(page, "title"), QStringLiteral("Carol Sample"));
        QCOMPARE(label(page, "details"), QStringLiteral("Carol Sample is not signed on."));

        // The buttons act on the user asked for, not on the one shown before.
        QSignalSpy message(&page, &ProfilePage::messageRequested);
        // The spy is attached before the click so that the one emission is recorded. Its first
        // argument must be the requested name, not the profile shown earlier.
        click(page, QStringLiteral("Message"));
        QCOMPARE(message.size(), 1);
        QCOMPARE(message.first().at(0).toString(), QStringLiteral("Carol Sample"));
    }

    void replacesLoadingWithTheProfile()
    {
        ProfilePage page;
        // Loading comes first, so setProfile has to replace the loading text rather than add to
        // it.
        page.showLoading(QStringLiteral("Ann Lee"));
        BuddyProfile profile;
        profile.screenName = QStringLiteral("Ann Lee");
        profile.profile = QStringLiteral("Hello");
        page.setProfile(profile);
        QCOMPARE(label(page, "title"), QStringLiteral("Ann Lee"));
        QVERIFY(!label(page, "details").contains(QStringLiteral("Loading")));
        // The profile text is expected under a "Profile" heading on its own line.
        QVERIFY(label(page, "details").contains(QStringLiteral("Profile\nHello")));
    }

    void warningLevelIsShownInPercent_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("shown");
        // Levels arrive in tenths of a percent: 100 shows as 10 %, 35 as 3.5 % and 0 as 0 %. Whole
        // values carry no decimal part.
        QTest::newRow("whole") << 100 << "Ann Lee's warning level is now 10 %";
        QTest::newRow("tenths") << 35 << "Ann Lee's warning level is now 3.5 %";
        QTest::newRow("none") << 0 << "Ann Lee's warning level is now 0 %";
    }

    void warningLevelIsShownInPercent()
    {
        QFETCH(int, level);
        QFETCH(QString, shown);
        ProfilePage page;
        page.showLoading(QStringLiteral("Ann Lee"));
        // showLoading comes first so that the warning refers to the user the page is showing.
        page.showWarningLevel(QStringLiteral("Ann Lee"), level);
        QCOMPARE(page.notice(), shown);
        auto* notice = page.findChild<QLabel*>(QStringLiteral("notice"));
        // In plain text format, any markup in a name is shown literally.
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        QVERIFY(notice->isVisibleTo(&page));

        // The reply that follows about the same user keeps the line; another user clears it.
        BuddyProfile same;
        // Only the letter case differs from the shown name, yet the notice is expected to stay.
        // The name comparison therefore ignores case.
        same.screenName = QStringLiteral("ann lee");
        page.setProfile(same);
        QCOMPARE(page.notice(), shown);
        // Asking for a different user empties the notice and hides its label.
        page.showLoading(QStringLiteral("Bob"));
        QVERIFY(page.notice().isEmpty());
        QVERIFY(!notice->isVisibleTo(&page));
    }

    // The own page edits the profile; someone else's can be warned.
    void ownPageOffersEditInsteadOfWarn()
    {
        ProfilePage page;
        page.setOwnScreenName(QStringLiteral("Alice Example"));
        auto* warn = page.findChild<QPushButton*>(QStringLiteral("warn"));
        auto* edit = page.findChild<QPushButton*>(QStringLiteral("editProfile"));
        QSignalSpy edits(&page, &ProfilePage::editProfileRequested);
        QSignalSpy warns(&page, &ProfilePage::warnRequested);

        // This name differs from the own name in case and in the missing space, and the page still
        // treats it as the own page.
        page.showLoading(QStringLiteral("aliceexample"));
        QVERIFY(edit->isVisibleTo(&page));
        QVERIFY(!warn->isVisibleTo(&page));
        edit->click();
        QCOMPARE(edits.size(), 1);

        BuddyProfile other;
        other.screenName = QStringLiteral("Bob");
        other.profile = QStringLiteral("<b>hi</b>");
        page.setProfile(other);
        QVERIFY(!edit->isVisibleTo(&page));
        QVERIFY(warn->isVisibleTo(&page));
        // The profile markup comes back unchanged from shownProfileText.
        QCOMPARE(page.shownProfileText(), QStringLiteral("<b>hi</b>"));
        warn->click();
        QCOMPARE(warns.size(), 1);
        // The warn signal carries the user now shown, which is the one set by setProfile.
        QCOMPARE(warns.first().at(0).toString(), QStringLiteral("Bob"));
    }
};

ORVEL_TEST_MAIN(TestProfilePage)
#include "tst_profilepage.moc"
