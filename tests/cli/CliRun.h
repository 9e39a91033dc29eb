#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// tavolin-cli run as a process on the stores of dir, in dir, with input on its standard input
// (passwords are read from it as lines when it is not a terminal).
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The tool started in workingDir with exactly these arguments and environment.
inline CliRun RunCliIn(
    const QString& workingDir, const QStringList& arguments, const QByteArray& input,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TAVOLIN_CLI_PATH), arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

inline CliRun RunCli(const QString& dir, const QStringList& arguments, const QByteArray& input) {
    return RunCliIn(dir, QStringList{"--dir", dir} + arguments, input);
}
