/*
 * Shows an invite picker. Candidates are sorted, deduplicated by PeerKey and listed. Making a row
 * current copies its raw screen name into an editable field, and screenName() reads only that
 * field. The Invite button is enabled only while the trimmed field is non-empty. Both that button
 * and a double click end in accept(), so the caller reads screenName() after the dialog is
 * accepted.
 */
#include "ui/invitedialog.h"

#include "oscar/peerkey.h"
#include "ui/palette.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The row's raw screen name is stored apart from its display text, which carries a dot glyph and
// possibly an alias.
constexpr int kScreenNameRole = Qt::UserRole;
}

InviteDialog::InviteDialog(const QString& roomName, QList<Candidate> candidates, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Invite Buddy"));
    setModal(true);
    setMinimumWidth(340);
    auto* column = new QVBoxLayout(this);

    auto* intro = new QLabel(tr("Invite someone to %1:").arg(roomName));
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    column->addWidget(intro);

    // Online buddies first, since only they can answer now; then by name.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Returning a.online puts the online candidate first. Names are compared without case, and
        // stable_sort keeps the given order among candidates whose names compare equal.
        if (a.online != b.online)
            return a.online;
        // Sorting uses the alias when one is set, otherwise the screen name.
        const QString nameA = a.alias.isEmpty() ? a.screenName : a.alias;
        const QString nameB = b.alias.isEmpty() ? b.screenName : b.alias;
        return nameA.compare(nameB, Qt::CaseInsensitive) < 0;
    });
    m_buddies = new QListWidget;
    m_buddies->setObjectName(QStringLiteral("inviteBuddies"));
    QSet<QString> listed;
    for (const Candidate& candidate : std::as_const(candidates)) {
        // The server's list may hold a buddy in two groups.
        if (listed.contains(PeerKey::of(candidate.screenName)))
            continue;
        // Keys are checked after sorting, so of two entries for the same buddy the one sorted
        // earlier is kept.
        listed.insert(PeerKey::of(candidate.screenName));
        // Named as the buddy list names them.
        const QString name = candidate.alias.isEmpty() ? candidate.screenName
                             : PeerKey::of(candidate.alias) == PeerKey::of(candidate.screenName)
                                 ? candidate.alias
                                 : QStringLiteral("%1 (%2)").arg(candidate.alias, candidate.screenName);
        // The display name built above is the screen name when there is no alias. It is the alias
        // alone when PeerKey::of maps the alias and the screen name to the same key. Otherwise it
        // shows both, e.g. alias "Sam" with screen name "xyz" gives "Sam (xyz)". The row is drawn
        // in the text colour when online and in the muted colour when offline.
        auto* item = new QListWidgetItem(QStringLiteral("%1  %2").arg(QStringLiteral("●"), name));
        item->setData(kScreenNameRole, candidate.screenName);
        item->setForeground(QColor(candidate.online ? Palette::text : Palette::muted));
        item->setToolTip(candidate.online ? tr("Online") : tr("Offline"));
        m_buddies->addItem(item);
    }
    // An empty list is hidden, and focus goes to the name field instead (see the end of the
    // constructor).
    m_buddies->setVisible(m_buddies->count() > 0);
    column->addWidget(m_buddies, 1);

    auto* label = new QLabel(tr("Screen name:"));
    column->addWidget(label);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("inviteScreenName"));
    m_name->setMaxLength(97);
    label->setBuddy(m_name);
    column->addWidget(m_name);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(tr("Invite"));
    column->addWidget(buttons);

    // item is null when the list loses its current row; in that case the typed field is left
    // alone. Typing afterwards can make the field differ from the highlighted row.
    connect(m_buddies, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item)
            m_name->setText(item->data(kScreenNameRole).toString());
    });
    connect(m_buddies, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        m_name->setText(item->data(kScreenNameRole).toString());
        accept();
    });
    // This also fires when the list writes the field, so picking a row enables Invite.
    connect(m_name, &QLineEdit::textChanged, this, [this] { m_ok->setEnabled(!screenName().isEmpty()); });
    // The name is checked again here, so accepting never happens with an empty field, whatever
    // emitted accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!screenName().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The field starts empty and no textChanged has fired yet, so the button must be disabled
    // explicitly.
    m_ok->setEnabled(false);
    if (m_buddies->count() > 0)
        m_buddies->setFocus();
    else
        m_name->setFocus();
}

QString InviteDialog::screenName() const
{
    return m_name->text().trimmed();
}

#include "moc_invitedialog.cpp"
