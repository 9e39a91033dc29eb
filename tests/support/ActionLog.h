#pragma once

#include <QString>
#include <QStringList>

// The lines of the action log of the folder (the working directory when none is given),
// decoded, without their line ends; empty when there is none.
QStringList ReadActionLog(const QString& folder = QString());
