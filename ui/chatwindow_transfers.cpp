/*
 * Shows live progress for file transfers in an area placed under the send status row.
 * showTransferProgress creates that area on its first call and one row per transfer id, then
 * updates the row's label and bar on every call. clearTransferProgress removes the row and hides
 * the area once none remain. m_transferRows maps each transfer id to its row, and each row's
 * Cancel button emits transferCancelRequested with that id.
 */
#include "ui/chatwindow.h"

#include "ui/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

// Clamps to the largest qint64 because formattedDataSize takes a signed size. It uses one decimal
// and 1024-based units, so 1536 bytes becomes "1.5 KB".
QString ChatWindow::readableSize(quint64 bytes)
{
    return QLocale().formattedDataSize(qint64(qMin<quint64>(bytes, std::numeric_limits<qint64>::max())), 1,
                                       QLocale::DataSizeTraditionalFormat);
}

void ChatWindow::showTransferProgress(const QString& transferId, const QString& fileName, quint64 done,
                                      quint64 total, double bytesPerSecond)
{
    if (!m_transferArea) {
        m_transferArea = new QWidget(this);
        m_transferArea->setObjectName(QStringLiteral("transferArea"));
        auto* rows = new QVBoxLayout(m_transferArea);
        rows->setContentsMargins(14, 4, 14, 4);
        rows->setSpacing(4);
        // Requires the window's layout to be a QVBoxLayout that already holds m_sendStatusRow; the
        // area goes directly below it.
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->indexOf(m_sendStatusRow) + 1, m_transferArea);
    }

    QWidget* row = m_transferRows.value(transferId);
    if (!row) {
        row = new QWidget(m_transferArea);
        row->setObjectName(QStringLiteral("transferProgress"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(row);
        text->setObjectName(QStringLiteral("transferText"));
        text->setTextFormat(Qt::PlainText);
        text->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Palette::muted));
        auto* bar = new QProgressBar(row);
        bar->setObjectName(QStringLiteral("transferBar"));
        // A range of 0 to 1000 gives per-mille steps, set below.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setAccessibleName(tr("Transfer of %1").arg(fileName));
        auto* cancel = new QPushButton(tr("Cancel"), row);
        cancel->setObjectName(QStringLiteral("transferCancel"));
        cancel->setAccessibleName(tr("Cancel the transfer of %1").arg(fileName));
        line->addWidget(text, 1);
        line->addWidget(bar, 1);
        line->addWidget(cancel);
        m_transferArea->layout()->addWidget(row);
        m_transferRows.insert(transferId, row);
        connect(cancel, &QPushButton::clicked, this, [this, transferId] { emit transferCancelRequested(transferId); });
    }
    m_transferArea->show();

    // Both widgets are found again by the object names given when the row was built.
    auto* text = row->findChild<QLabel*>(QStringLiteral("transferText"));
    auto* bar = row->findChild<QProgressBar*>(QStringLiteral("transferBar"));
    const quint64 shownDone = qMin(done, total);
    // done is capped at total, and a total of 0 shows a full bar. Example: 250 of 1000 bytes gives
    // 250.
    bar->setValue(total == 0 ? 1000 : int(double(shownDone) / double(total) * 1000.0));
    text->setText(tr("%1 — %2 of %3 — %4/s")
                      .arg(fileName, readableSize(shownDone), readableSize(total),
                           readableSize(quint64(qMax(0.0, bytesPerSecond)))));
}

void ChatWindow::clearTransferProgress(const QString& transferId)
{
    QWidget* row = m_transferRows.take(transferId);
    if (!row)
        return;
    // Deferred: the row's own Cancel button may be what led here.
    row->hide();
    // The row's other widgets are its children, so they go with it.
    row->deleteLater();
    if (m_transferRows.isEmpty())
        m_transferArea->hide();
}
