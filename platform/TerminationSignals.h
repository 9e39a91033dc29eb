#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace platform {

// SIGINT, SIGTERM and SIGHUP turned into a Qt signal on the thread that owns the object, so a
// program can end the work in hand and save before it goes. The first signal is reported;
// a second one, while the first is still being honoured, ends the process at once (the
// default action), with a warning on standard error. One instance a process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void Requested(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* m_pNotifier = nullptr;
};

}  // namespace platform
