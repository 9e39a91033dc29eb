#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Bringing accounts over from a Windows registry export of the old installation's account
// key (HKEY_LOCAL_MACHINE\SOFTWARE\HOLTVEN\Tavolin_01\USERS, also below Wow6432Node).
namespace account_import {

// One account key of the export, its values decoded to text.
struct ExportedAccount {
    QString strName;
    std::optional<QString> password;
    std::optional<QString> group;
    int nLine = 0;
};

// Reads a .reg file: "REGEDIT4" text in Windows-1251, or "Windows Registry Editor Version
// 5.00" in UTF-16 (or UTF-8); quoted strings, hex:, hex(1): and dword: values, continued
// lines. nullopt (and the reason) when the bytes are not a registry export.
std::optional<QList<ExportedAccount>> ParseRegExport(const QByteArray& bytes, QString* errorText);

struct Summary {
    QStringList imported;
    QStringList refused;
};

// Adds the exported accounts to the store file: passwords are hashed on the way, names
// already in the store (letter case ignored), names longer than 9 characters and groups
// other than 1..3 are refused. nullopt (and the reason) when the store cannot be updated.
std::optional<Summary> ImportAccounts(const QString& storePath,
                                      const QList<ExportedAccount>& exported, QString* errorText);

}  // namespace account_import
