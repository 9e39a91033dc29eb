#pragma once

#include "app/AccountImport.h"
#include "station/StationCheck.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Moving an old installation over: a folder copied from its PC (names in any letter case,
// CR LF, Windows-1251) becomes a working data folder. The files are copied byte for byte
// under their proper names, the accounts come from a registry export, the port map from the
// engineer or from placeholders to fill in. The folder is built beside the destination and
// renamed into place at the end, so the destination is either whole or absent; the source is
// only ever read.
namespace station {

// The report a migration leaves in the folder it made.
constexpr const char* kMigrationReportName = "migration-report.txt";

// "COM1=/dev/serial/by-id/...,COM2=..." as the port map's entries; nullopt and the reason
// when a part is not COMn=/absolute/path or names a port twice.
std::optional<QMap<int, QString>> ParsePortsOption(const QString& text, QString* error);

// The port map file: the given entries, or for each port the objects use a placeholder with
// the note of what to put there.
QByteArray PortMapText(const QMap<int, QString>& entries, const QList<int>& objectPorts);

struct MigrationOptions {
    QString strSource;
    QString strRegExport;  // empty: no accounts are brought over
    QString strDestination;
    std::optional<QMap<int, QString>> ports;
    bool bDryRun = false;
};

// Copies the file at from to the open descriptor to, piece by piece, and gives the SHA-256
// of what it copied. A write the disk refuses (full, read-only) or a stop asked for by
// interrupted fails it, with the reason in error.
bool CopyBytes(const QString& from, int to, QByteArray* sha256,
               const std::function<bool()>& interrupted, QString* error);

class Migration {
public:
    // The steps after which a migration can be stopped by a test, as a kill there would.
    enum class Step { StagingMade, FileCopied, AccountsImported, PortMapWritten, ReportWritten };

    explicit Migration(MigrationOptions options);

    // Polled between files and between the pieces of a large one: true stops the migration
    // and removes what it built.
    void SetInterruptedCheck(std::function<bool()> interrupted);
    // For tests: called after each step; false leaves everything as it is there and returns.
    void SetStepHook(std::function<bool(Step)> hook);

    // Runs it. False when nothing was made (ErrorText says why); the destination is then as
    // it was. A dry run makes nothing and says what would be done.
    bool Run();

    const QString& ErrorText() const { return m_strError; }
    // The report: what was copied (sizes, checksums), imported and found.
    const QString& Report() const { return m_strReport; }
    const QList<Finding>& Findings() const { return m_findings; }
    // Set when the destination already held this same migration: nothing was done again.
    bool AlreadyDone() const { return m_bAlreadyDone; }
    // The accounts of the export that were not brought over, each with its line and reason
    // (for a migration already done, as its report lists them).
    const QStringList& RefusedAccounts() const { return m_refused; }

    // The folder a migration to destination builds in before the rename.
    static QString StagingPath(const QString& destination);

private:
    struct SourceFile {
        QString strName;  // as in the source folder
        QString strProperName;
        qint64 nSize = 0;
        QByteArray sha256;
    };

    bool Fail(const QString& text);
    bool ScanSource();
    bool ReadExport();
    bool CheckDestination();
    bool Stopped(Step step);
    bool Interrupted();
    bool HashSources();
    bool CopyFiles(const QString& staging);
    bool CopyOne(SourceFile& file, const QString& staging);
    bool ImportAccounts(const QString& staging);
    bool WritePortMap(const QString& folder);
    QByteArray Fingerprint() const;
    QString ReportText(const QString& folder) const;
    bool DryRun();
    bool Build();

    MigrationOptions m_options;
    std::function<bool()> m_interrupted;
    std::function<bool(Step)> m_stepHook;
    QList<SourceFile> m_files;
    QStringList m_skipped;
    QList<int> m_objectPorts;
    QByteArray m_exportBytes;
    QList<account_import::ExportedAccount> m_exported;
    QStringList m_imported;
    QStringList m_refused;
    QString m_strPortMap;
    QStringList m_notes;
    QList<Finding> m_findings;
    QString m_strReport;
    QString m_strError;
    bool m_bAlreadyDone = false;
    bool m_bStoppedByHook = false;
};

}  // namespace station
