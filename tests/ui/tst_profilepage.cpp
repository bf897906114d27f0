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
        return page.findChild<QLabel*>(QLatin1String(name))->text();
    }

    static void click(ProfilePage& page, const QString& text)
    {
        for (QPushButton* button : page.findChildren<QPushButton*>())
            if (button->text() == text)
                button->click();
    }

private slots:
    void showsLoadingThenTheUnavailableText()
    {
        ProfilePage page;
        BuddyProfile previous;
        previous.screenName = QStringLiteral("Ann Lee");
        previous.profile = QStringLiteral("Hello");
        page.setProfile(previous);

        page.showLoading(QStringLiteral(" Carol Sample "));
        QCOMPARE(label(page, "title"), QStringLiteral("Carol Sample"));
        QCOMPARE(label(page, "details"), QStringLiteral("Loading\u2026"));
        QCOMPARE(page.shownScreenName(), QStringLiteral("Carol Sample"));

        page.showUnavailable(QStringLiteral("Carol Sample"), QStringLiteral("Carol Sample is not signed on."));
        QCOMPARE(label(page, "title"), QStringLiteral("Carol Sample"));
        QCOMPARE(label(page, "details"), QStringLiteral("Carol Sample is not signed on."));

        // The buttons act on the user asked for, not on the one shown before.
        QSignalSpy message(&page, &ProfilePage::messageRequested);
        click(page, QStringLiteral("Message"));
        QCOMPARE(message.size(), 1);
        QCOMPARE(message.first().at(0).toString(), QStringLiteral("Carol Sample"));
    }

    void replacesLoadingWithTheProfile()
    {
        ProfilePage page;
        page.showLoading(QStringLiteral("Ann Lee"));
        BuddyProfile profile;
        profile.screenName = QStringLiteral("Ann Lee");
        profile.profile = QStringLiteral("Hello");
        page.setProfile(profile);
        QCOMPARE(label(page, "title"), QStringLiteral("Ann Lee"));
        QVERIFY(!label(page, "details").contains(QStringLiteral("Loading")));
        QVERIFY(label(page, "details").contains(QStringLiteral("Profile\nHello")));
    }
};

ORVEL_TEST_MAIN(TestProfilePage)
#include "tst_profilepage.moc"
