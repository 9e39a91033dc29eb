#pragma once

#include <QProcessEnvironment>
#include <QString>

// The folder the workstation keeps its files in (objects, rules, settings, accounts, journals,
// the action log and the port map). An installed program must not work on whatever folder the
// desktop happened to start it in.
namespace data_folder {

// Under $XDG_DATA_HOME (or ~/.local/share).
constexpr const char* kFolderName = "tavolin";

// The folder given with --dir (dirOption, taken relative to currentDir unless absolute), else
// $XDG_DATA_HOME/tavolin when that variable holds an absolute path, else
// $HOME/.local/share/tavolin. Empty when there is no --dir and HOME is unset or relative;
// error then says so. The result is absolute and clean ("a/../b" is "b").
QString Choose(const QString& dirOption, const QProcessEnvironment& environment,
               const QString& currentDir, QString* error);

// Makes the folder and any missing parent with mode 0700 (it holds the accounts; an existing
// folder keeps its mode) and checks that it is a folder the program may read, write and enter.
// On failure error names the folder and the reason, for the operator.
// A folder made here gets the empty stores of a station not set up yet (LayOutStores).
bool Prepare(const QString& path, QString* error);

// Writes the settings byte, an empty objects file and empty rules into the folder, each only
// where it does not exist, so that a new station's first start has nothing to complain of.
bool LayOutStores(const QString& path, QString* error);

// A folder that another account owns, or that its group or anybody may write to, lets others
// plant or replace the station's files (a journal turned into a link, a forged account store).
// Such a folder is still used; this is the warning to tell once, or empty when there is none.
QString SharingWarning(const QString& path);

}  // namespace data_folder
