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

    QString shownScreenName() const { return m_screenName; }

signals:
    void backRequested();
    void messageRequested(const QString& screenName);
    void warnRequested(const QString& screenName);

private:
    QString m_screenName;
    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
};
