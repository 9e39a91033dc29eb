/*
 * Turns the simulator's arguments into a CommandLine and holds its help text. Parsing stops at the
 * first problem and returns nullopt. A result takes one of three shapes: help alone, a command
 * with the control path of a running simulator, or a scenario with its options. For the last, the
 * scenario file is loaded first, then --line appends lines and --device changes lines already
 * gathered, so these steps must keep their order.
 */
#include "sim/CommandLine.h"

#include <QCommandLineParser>
#include <QFile>

namespace sim {

namespace {

const char* const kUsage =
    "Usage: tavolin-sim [options]\n"
    "Simulates the protection units of one or more RS-485 lines behind pseudo-terminals (or\n"
    "real serial devices), answering the workstation's frames byte for byte. Once every line\n"
    "is published it prints \"ready\" on standard output; SIGINT or SIGTERM (or the control\n"
    "command quit) shuts it down and removes its symlinks and control socket.\n"
    "\n"
    "Options:\n"
    "  --scenario FILE      lines, units, recorders, faults and a timed script (JSON, below)\n"
    "  --line NAME[:ADDRS]  one more line, e.g. COM1 (one unit at address 1) or COM2:1-4,9\n"
    "  --device NAME=PATH   serve line NAME on the real serial device PATH, not a pty\n"
    "  --workdir DIR        where relative symlinks go (default dev/NAME) and whose\n"
    "                       Tavolin_01.ports gets the lines COM1..COM9 (default: .)\n"
    "  --no-map             leave Tavolin_01.ports alone\n"
    "  --log FILE           append every frame as a JSON line: {\"t\": monotonic ms, \"line\",\n"
    "                       \"dir\": rx|tx, \"kind\": request|reply|skipped|noise|error,\n"
    "                       \"hex\", \"meaning\"}\n"
    "  --control PATH       control socket (owner-only UNIX socket, one command a line)\n"
    "  --send COMMAND       with --control: send one command to the simulator running there,\n"
    "                       print its answer and exit (0 for \"ok\", 1 otherwise); e.g.\n"
    "                       tavolin-sim --control build/demo/sim.control --send 'unplug COM1'\n"
    "  --wire-time          delay each reply by its time on a 9600-baud 8N1 line (1.04 ms a byte)\n"
    "  -h, --help           this text\n"
    "\n"
    "Scenario file (every key optional except names and addresses):\n"
    "  {\"wireTime\": false,\n"
    "   \"lines\": [{\"name\": \"COM1\",        COM1..COM9 name the port of the map\n"
    "              \"port\": 1,             0 keeps the line out of the map\n"
    "              \"link\": \"dev/COM1\",    symlink to the pty, relative to --workdir\n"
    "              \"device\": \"/dev/ttyUSB0\",  a real device instead of a pty\n"
    "              \"units\": [3, {\"address\": 5,\n"
    "                  \"clock\": \"2007-03-14T10:22:05\" or \"now\", \"frozen\": false,\n"
    "                  \"state\": 0..3, \"event\": 0..15, \"pendingFlags\": 0,\n"
    "                  \"recorder\": {\"writePosition\": 4, \"marker\": 170, \"fill\": 63,\n"
    "                      \"events\": [{\"event\": 3, \"state\": 0, \"time\": "
    "\"2007-03-14T10:20\"}],\n"
    "                      \"counter\": 2}  or  {\"image\": \"256 bytes in hex\"},\n"
    "                  \"faults\": [{\"kind\": \"badcheck\", \"value\": 0, \"count\": 3}]}]}],\n"
    "   \"script\": [{\"at\": 5, \"do\": \"inject COM1 7 3\"}]}\n"
    "  A recorder starts cleared; \"fill\" records that many generated events (one a minute\n"
    "  up to the unit's time), then \"events\" in order, from the write position on (252\n"
    "  wraps to 4); \"counter\" defaults to the number recorded. Faults take the kinds and\n"
    "  VALUE/COUNT of the fault command below (dropout: value = AFTER, count = FOR).\n"
    "  \"at\" is seconds after ready.\n"
    "\n";

}  // namespace

// Both texts are read as Latin-1, so keep the usage in ASCII: a Cyrillic letter in a UTF-8 source
// would come out as two wrong characters.
QString HelpText() {
    return QString::fromLatin1(kUsage) + QString::fromLatin1(kControlCommandsHelp);
}

// The first element of arguments must be the program name, which QCommandLineParser skips. Nothing
// is printed here and the process does not exit; the caller acts on the result.
std::optional<CommandLine> ParseCommandLine(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    // A value name makes an option take a value; the options declared without one are plain
    // switches. The descriptions stay empty because kUsage supplies the help.
    const QCommandLineOption scenario(QStringLiteral("scenario"), QString(),
                                      QStringLiteral("file"));
    const QCommandLineOption line(QStringLiteral("line"), QString(), QStringLiteral("spec"));
    const QCommandLineOption device(QStringLiteral("device"), QString(), QStringLiteral("spec"));
    const QCommandLineOption workDir(QStringLiteral("workdir"), QString(), QStringLiteral("dir"));
    const QCommandLineOption noMap(QStringLiteral("no-map"));
    const QCommandLineOption log(QStringLiteral("log"), QString(), QStringLiteral("file"));
    const QCommandLineOption control(QStringLiteral("control"), QString(), QStringLiteral("path"));
    const QCommandLineOption wireTime(QStringLiteral("wire-time"));
    const QCommandLineOption send(QStringLiteral("send"), QString(), QStringLiteral("command"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({scenario, line, device, workDir, noMap, log, control, wireTime, send, help});
    // Returns std::nullopt, which converts to the function's result type, so a check can report
    // and leave in one statement.
    auto fail = [&](const QString& text) {
        if (error) {
            *error = text;
        }
        return std::nullopt;
    };
    // An unknown option or a missing value fails here, before --help is looked at, so help
    // combined with a misspelt option still gives the error.
    if (!parser.parse(arguments)) {
        return fail(parser.errorText());
    }
    // Catches stray words, such as a file name written after a switch: "--no-map my.json" leaves
    // my.json over.
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments()[0]));
    }
    CommandLine result;
    result.bHelp = parser.isSet(help);
    // Leaves before the checks below, so --help works without any line being given.
    if (result.bHelp) {
        return result;
    }
    // This mode is settled before any scenario is read and returns early, since the demand for at
    // least one line below does not apply to it.
    if (parser.isSet(send)) {
        if (!parser.isSet(control)) {
            return fail(QStringLiteral("--send needs --control PATH of the running simulator"));
        }
        if (parser.isSet(scenario) || parser.isSet(line) || parser.isSet(device)) {
            return fail(QStringLiteral("--send talks to a running simulator: give no lines"));
        }
        result.strSend = parser.value(send);
        result.options.strControlPath = parser.value(control);
        return result;
    }
    if (parser.isSet(scenario)) {
        QFile file(parser.value(scenario));
        if (!file.open(QIODevice::ReadOnly)) {
            return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
        }
        // Collected apart from error so that the file's name can be put in front of it.
        QString problem;
        std::optional<Scenario> loaded = ParseScenario(file.readAll(), &problem);
        if (!loaded) {
            return fail(file.fileName() + QStringLiteral(": ") + problem);
        }
        // Assigns the whole scenario, so it has to come before the lines of --line are appended;
        // afterwards it would wipe them out.
        result.scenario = std::move(*loaded);
    }
    for (const QString& spec : parser.values(line)) {
        // Gets the caller's error pointer directly, which is why the failure branch adds no text.
        std::optional<LineSetup> setup = ParseLineSpec(spec, error);
        if (!setup) {
            return std::nullopt;
        }
        result.scenario.lines.push_back(std::move(*setup));
    }
    for (const QString& spec : parser.values(device)) {
        // Splits at the first '=', so a path may contain more of them. "COM1=/dev/ttyUSB0" gives
        // equals = 4, the name COM1 and the path from position 5 on. Without '=' the index is -1
        // and left() returns the whole text.
        const qsizetype equals = spec.indexOf(u'=');
        const QString name = spec.left(equals);
        // Letter case is ignored, so com1 finds COM1; with equal names the first line is taken.
        auto it = std::find_if(
            result.scenario.lines.begin(), result.scenario.lines.end(),
            [&](const LineSetup& l) { return l.strName.compare(name, Qt::CaseInsensitive) == 0; });
        // Zero means an empty name and -1 a missing '='; both are refused even if the search found
        // a line.
        if (equals <= 0 || it == result.scenario.lines.end()) {
            return fail(QStringLiteral("--device %1: expected NAME=PATH of a line given by "
                                       "--line or the scenario")
                            .arg(spec));
        }
        // Replaces a device set earlier for the line, so the last --device for a name wins.
        it->strDevice = spec.mid(equals + 1);
    }
    // Tested once both sources are merged: a scenario file without lines is accepted as long as
    // --line adds one.
    if (result.scenario.lines.empty()) {
        return fail(QStringLiteral("no lines: give --scenario or --line (see --help)"));
    }
    // The switch can only turn the delay on; without it, the scenario's own setting stands.
    result.scenario.bWireTime = result.scenario.bWireTime || parser.isSet(wireTime);
    // Set only when given, to keep the default of the options. The log and control paths below
    // need no such test: an absent option yields an empty string.
    if (parser.isSet(workDir)) {
        result.options.strWorkDir = parser.value(workDir);
    }
    result.options.bWritePortMap = !parser.isSet(noMap);
    result.options.strLogPath = parser.value(log);
    result.options.strControlPath = parser.value(control);
    return result;
}

}  // namespace sim
