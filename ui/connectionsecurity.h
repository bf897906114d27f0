#pragma once

#include "oscar/certificatepins.h"

#include <QString>

class QLabel;

// How the windows that show the connection to the server say whether TLS
// protects it, in one wording. Secure conversations have their own marks;
// this is only about the link to the server.
namespace ConnectionSecurity {
QString label(bool encrypted);
QString toolTip(bool encrypted);
// Sets the label's text, tool tip and colour.
void show(QLabel* label, bool encrypted);
// Before a connection exists: TLS is what the next one will use, not yet
// what protects anything.
QString plannedLabel();
QString plannedToolTip();
void showPlanned(QLabel* label);

// The servers marked "Use TLS", by host and port.
bool usesTls(const QString& host, quint16 port);
void setUsesTls(const QString& host, quint16 port, bool on);
// The certificates the user accepted, as the settings store keeps them.
CertificatePins storedPins();
void storePins(const CertificatePins& pins);
} // namespace ConnectionSecurity
