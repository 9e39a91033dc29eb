#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class QProgressBar;

// Waits for a unit command's workers without holding up the interface: every 5 ms slice it
// looks whether they have all ended, steps the progress bar and gives up once the command's
// time limit has passed. The windows repaint and the alarm windows stay usable meanwhile;
// what must not overlap the command stays refused because the workers count as busy.
class CCommandWait : public QObject {
    Q_OBJECT

public:
    static constexpr int kSliceMs = 5;

    struct Clock {
        // Seconds on a monotonic clock (CommandClockSecs); tests drive the limit with a clock
        // of their own.
        std::function<qint64()> now;
    };

    // finished: whether every worker has ended. A null progress bar steps nothing.
    CCommandWait(std::function<bool()> finished, std::optional<int> limitMinutes,
                 QProgressBar* progress, QObject* parent = nullptr, Clock clock = {});

    void Start();
    bool IsWaiting() const { return m_timer.isActive(); }

signals:
    // Every worker has ended within the limit.
    void Finished();
    // The limit passed first; the wait goes on quietly and reports LateFinished at the end.
    void TimeLimitPassed();
    void LateFinished();

private:
    void OnSlice();

    std::function<bool()> m_finished;
    std::optional<int> m_limitMinutes;
    QProgressBar* m_pProgress;
    Clock m_clock;
    QTimer m_timer;
    qint64 m_startSecs = 0;
    bool m_bOverrun = false;
};

// The progress bar's StepIt: one step, back to the start past the end.
void StepProgress(QProgressBar* progress);
