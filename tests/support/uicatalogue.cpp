/*
 * Lists factories for the windows, pages and dialogs that tests walk, each building a fresh widget
 * with digit-only sample data. It also reads the ui headers for widget class names, which a test
 * compares with that list. isGlyphOnly lets the same tests skip control texts that carry no word.
 */
#include "support/uicatalogue.h"

#include "oscar/aimchatroom.h"
#include "ui/addbuddydialog.h"
#include "ui/certificatedialog.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/invitedialog.h"
#include "ui/joinroomdialog.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"
#include "ui/securitydetailsdialog.h"
#include "ui/splashwindow.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace UiCatalogue {

namespace {

AimChatRoom sampleRoom()
{
    AimChatRoom room;
    room.name = QStringLiteral("777");
    room.cookie = QStringLiteral("!aol://2719:10-4-777");
    return room;
}

RoomsPage::Room sampleRoomRow(const QString& cookie, bool favorite)
{
    RoomsPage::Room row;
    row.cookie = cookie;
    row.name = cookie.section(QLatin1Char('-'), -1);
    row.joined = true;
    row.favorite = favorite;
    row.people = 3;
    row.unread = favorite ? 2 : 0;
    return row;
}

} // namespace

QList<Entry> windows()
{
    return {
        {QStringLiteral("login window"), [] { return std::make_unique<LoginWindow>(); }},
        {QStringLiteral("splash window"), [] { return std::make_unique<SplashWindow>(); }},
        // The main window holds the six section pages.
        {QStringLiteral("main window"),
         [] {
             // Two joined rooms and one conversation with an unread line give the rooms and chats
             // pages rows with their own controls.
             auto window = std::make_unique<MainWindow>();
             window->roomsPage->upsertRoom(sampleRoomRow(QStringLiteral("!aol://4-1-321"), false));
             window->roomsPage->upsertRoom(sampleRoomRow(QStringLiteral("!aol://4-1-654"), true));
             ChatsWindow::Conversation conversation;
             conversation.peer = QStringLiteral("12345");
             conversation.unread = 1;
             window->chatsPage->upsertConversation(conversation);
             return window;
         }},
        {QStringLiteral("conversation"), [] { return std::make_unique<ChatWindow>(QStringLiteral("12345")); }},
        {QStringLiteral("room conversation"), [] { return std::make_unique<RoomChatPage>(sampleRoom()); }},
        {QStringLiteral("profile page"), [] { return std::make_unique<ProfilePage>(); }},
        {QStringLiteral("join room dialog"), [] { return std::make_unique<JoinRoomDialog>(); }},
        {QStringLiteral("add buddy dialog"),
         [] {
             // Group names are the server's, not texts to translate.
             return std::make_unique<AddBuddyDialog>(QStringList{QStringLiteral("12345"), QStringLiteral("67890")},
                                                     QStringLiteral("12345"));
         }},
        {QStringLiteral("invite dialog"),
         [] {
             // Room and buddy names are the server's, not texts to translate.
             return std::make_unique<InviteDialog>(
                 QStringLiteral("12345"), QList<InviteDialog::Candidate>{{QStringLiteral("67890"), QString(), true},
                                                                         {QStringLiteral("13579"), QString(), false}});
         }},
        {QStringLiteral("security details dialog"),
         [] {
             SecurityDetailsDialog::Details details;
             details.peer = QStringLiteral("12345");
             details.secure = true;
             details.protocol = QStringLiteral("OCENC2");
             details.peerFingerprint = QStringLiteral("0123 4567 8901 2345");
             details.localFingerprint = QStringLiteral("9876 5432 1098 7654");
             details.trusted = true;
             return std::make_unique<SecurityDetailsDialog>(details);
         }},
        // Without a certificate: a fingerprint's hex letters are no text to translate.
        {QStringLiteral("certificate dialog"),
         [] { return std::make_unique<CertificateDialog>(QStringLiteral("127.0.0.1"), 5190, QSslCertificate()); }},
    };
}

QStringList declaredWidgetClasses(const QString& sourceDir)
{
    // Matches a class declared at the start of a line that derives first and directly from
    // QWidget, QDialog, QFrame or QMainWindow. Indented classes, and classes deriving from the
    // program's own widgets, are not found.
    static const QRegularExpression declaration(
        QStringLiteral(R"(^class\s+(\w+)\s*:\s*public\s+Q(?:Widget|Dialog|Frame|MainWindow)\b)"),
        QRegularExpression::MultilineOption);
    QStringList classes;
    const QDir ui(sourceDir + QStringLiteral("/ui"));
    // Headers are read in name order and unreadable ones are skipped, so the list comes out in the
    // same order on every run.
    for (const QString& header : ui.entryList({QStringLiteral("*.h")}, QDir::Files, QDir::Name)) {
        QFile file(ui.filePath(header));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto matches = declaration.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext())
            classes.append(matches.next().captured(1));
    }
    return classes;
}

bool isGlyphOnly(const QString& text)
{
    // Two letters in a row count as a word in any script, since \p{L} matches any Unicode letter.
    static const QRegularExpression word(QStringLiteral(R"(\p{L}{2,})"));
    // Mnemonic ampersands are removed before judging. "&OK" becomes "OK", which has two letters
    // and so is not glyph-only, while "×" or "A" is. An empty or blank text is never glyph-only.
    const QString shown = QString(text).remove(QLatin1Char('&')).trimmed();
    return !shown.isEmpty() && !word.match(shown).hasMatch();
}

} // namespace UiCatalogue
