/*
 * Gives every window one wording and colour for whether TLS protects the link to the server, and
 * keeps two per-server settings in QSettings. label and toolTip feed show; plannedLabel and
 * plannedToolTip feed showPlanned, which paints muted because nothing is protected yet. usesTls
 * and setUsesTls work on a string list of endpoints built by CertificatePins::endpoint, and
 * storedPins and storePins carry accepted certificates through a variant map. Both writers remove
 * their key rather than store an empty value.
 */
#include "ui/connectionsecurity.h"

#include "oscar/certificatepins.h"
#include "oscar/settingskeys.h"
#include "ui/palette.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSettings>

namespace {

// The translation context of these texts.
struct Texts
{
    // A namespace cannot declare tr(), so this struct supplies a static one that looks texts up
    // under the ConnectionSecurity context.
    Q_DECLARE_TR_FUNCTIONS(ConnectionSecurity)
};

} // namespace

QString ConnectionSecurity::label(bool encrypted)
{
    return encrypted ? Texts::tr("Connection encrypted (TLS)") : Texts::tr("Connection not encrypted");
}

QString ConnectionSecurity::toolTip(bool encrypted)
{
    if (encrypted)
        return Texts::tr("The connection to the server is protected by TLS: messages, profiles and the buddy "
                         "list cannot be read or changed on the way.");
    return Texts::tr("Messages, profiles and the buddy list travel in clear between this computer and the "
                     "server, where anyone on the way can read them. Tick \"Use TLS\" in the server settings "
                     "if the server offers it.");
}

void ConnectionSecurity::show(QLabel* shown, bool encrypted)
{
    shown->setText(label(encrypted));
    shown->setToolTip(toolTip(encrypted));
    // The accessible description repeats the tool tip so screen readers get the same explanation
    // as a mouse user.
    shown->setAccessibleDescription(toolTip(encrypted));
    shown->setStyleSheet(QStringLiteral("color:%1;font-size:11px;background:transparent;")
                             .arg(encrypted ? Palette::online : Palette::away));
}

QString ConnectionSecurity::plannedLabel()
{
    return Texts::tr("TLS will be used");
}

QString ConnectionSecurity::plannedToolTip()
{
    return Texts::tr("Orvel Dora connects to this server only through TLS, and signs in over no connection "
                     "that is not encrypted.");
}

void ConnectionSecurity::showPlanned(QLabel* shown)
{
    shown->setText(plannedLabel());
    shown->setToolTip(plannedToolTip());
    shown->setAccessibleDescription(plannedToolTip());
    shown->setStyleSheet(QStringLiteral("color:%1;font-size:11px;background:transparent;").arg(Palette::muted));
}

bool ConnectionSecurity::usesTls(const QString& host, quint16 port)
{
    // The lookup compares whole entries, so host and port must map to the same endpoint string
    // setUsesTls stored.
    return QSettings().value(SettingsKeys::tlsServers).toStringList().contains(CertificatePins::endpoint(host, port));
}

void ConnectionSecurity::setUsesTls(const QString& host, quint16 port, bool on)
{
    QSettings settings;
    QStringList servers = settings.value(SettingsKeys::tlsServers).toStringList();
    const QString entry = CertificatePins::endpoint(host, port);
    // Removing before appending keeps the endpoint in the list at most once: turning it on twice
    // leaves one entry, turning it off drops every copy.
    servers.removeAll(entry);
    if (on)
        servers.append(entry);
    if (servers.isEmpty())
        settings.remove(SettingsKeys::tlsServers);
    else
        settings.setValue(SettingsKeys::tlsServers, servers);
}

CertificatePins ConnectionSecurity::storedPins()
{
    return CertificatePins::fromVariant(QSettings().value(SettingsKeys::certificatePins).toMap());
}

void ConnectionSecurity::storePins(const CertificatePins& pins)
{
    QSettings settings;
    if (pins.isEmpty())
        settings.remove(SettingsKeys::certificatePins);
    else
        settings.setValue(SettingsKeys::certificatePins, pins.toVariant());
}
