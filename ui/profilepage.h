#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

// One user's information (a locate reply) with buttons to message or warn that user.
class ProfilePage : public QWidget
{
    Q_OBJECT
public:
    // The fields of a user-information reply this page shows.
    struct Details
    {
        QString screenName;
        bool away = false;
        int idleMinutes = 0;
        int warningLevel = 0;
        quint32 memberSince = 0;
        quint32 sessionLength = 0;
        QString profile;
        QString awayMessage;
        QStringList capabilities;
    };

    explicit ProfilePage(QWidget* parent = nullptr);

    // Takes a BuddyProfile (or any record with its field names), so the page does
    // not depend on the protocol client's headers.
    template <typename Profile>
    void setProfile(const Profile& profile)
    {
        showDetails(Details{profile.screenName, bool(profile.away), int(profile.idleMinutes),
                            int(profile.warningLevel), quint32(profile.memberSince),
                            quint32(profile.sessionLength), profile.profile, profile.awayMessage,
                            QStringList(profile.capabilities)});
    }
    void showDetails(const Details& details);

    QString shownScreenName() const { return m_screenName; }
    static QString detailsText(const Details& details);

signals:
    void backRequested();
    void messageRequested(const QString& screenName);
    void warnRequested(const QString& screenName);

private:
    QString m_screenName;
    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
};
