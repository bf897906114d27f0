#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// A file nobody may open: a fresh directory holding one file, watched by the
// kernel (inotify) for every open or read of anything inside it. Hostile texts
// name the file; afterwards `touches` says whether anything reached it.
class FileTrap
{
public:
    FileTrap();
    ~FileTrap();
    FileTrap(const FileTrap&) = delete;
    FileTrap& operator=(const FileTrap&) = delete;

    bool isValid() const { return m_watch >= 0; }
    QString directory() const { return m_dir.path(); }
    QString fileName() const { return QStringLiteral("trap.png"); }
    QString path() const { return m_dir.filePath(fileName()); }
    QUrl url() const { return QUrl::fromLocalFile(path()); }

    // Every open or read inside the directory since the last call, as
    // "<event> <name>" (the name is empty for the directory itself).
    QStringList touches();

private:
    QTemporaryDir m_dir;
    int m_fd = -1;
    int m_watch = -1;
};
