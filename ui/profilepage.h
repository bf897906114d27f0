#pragma once

#include <QWidget>

class QLabel;
struct BuddyProfile;

// One user's information (a locate reply) with buttons to message or warn that user.
class ProfilePage : public QWidget
{
    Q_OBJECT
public:
    explicit ProfilePage(QWidget* parent = nullptr);

    void setProfile(const BuddyProfile& profile);
    // From the moment a user's information is asked for until it arrives.
    void showLoading(const QString& screenName);
    // When the server has no information to give, with its reason.
    void showUnavailable(const QString& screenName, const QString& message);

    QString shownScreenName() const { return m_screenName; }

signals:
    void backRequested();
    void messageRequested(const QString& screenName);
    void warnRequested(const QString& screenName);

private:
    void showText(const QString& screenName, const QString& text);

    QString m_screenName;
    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
};
