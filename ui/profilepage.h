#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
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
    // The profile text of the last reply shown, as the server sent it.
    QString shownProfileText() const { return m_profileText; }

    // The signed-in account: its own page offers "Edit my profile…" instead of "Warn".
    void setOwnScreenName(const QString& screenName);
    // A line under the details about the last action on the shown user;
    // cleared when another user is shown.
    void showNotice(const QString& text, bool error = false);
    QString notice() const;
    // The server's answer to a warning, in tenths of a percent.
    void showWarningLevel(const QString& screenName, int warningLevel);

signals:
    void backRequested();
    void messageRequested(const QString& screenName);
    void warnRequested(const QString& screenName);
    void editProfileRequested();

private:
    void showText(const QString& screenName, const QString& text);
    void setSubject(const QString& screenName);
    void showOwnButtons();

    QString m_screenName;
    QString m_ownScreenName;
    QString m_profileText;
    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_warn = nullptr;
    QPushButton* m_edit = nullptr;
};
