#pragma once

#include <QString>

namespace sim {

// Sends one command line to a running simulator's control socket and waits for its answer
// (up to timeoutMs). False, with error saying why, when the socket cannot be reached or gives
// no answer; the answer itself (which may be an "error: ...") is in answer.
bool SendControlCommand(const QString& socketPath, const QString& command, QString* answer,
                        QString* error, int timeoutMs = 5000);

}  // namespace sim
