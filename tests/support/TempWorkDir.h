#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fresh directory made the working directory for the object's lifetime, as the program
// keeps its files in its working directory.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();

    QString Path() const { return m_dir.path(); }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }
    void WriteFile(const QString& name, const QByteArray& content) const;
    QByteArray ReadFile(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
