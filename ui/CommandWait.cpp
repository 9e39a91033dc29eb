#include "ui/CommandWait.h"

#include "app/CommandRun.h"

#include <QProgressBar>

CCommandWait::CCommandWait(std::function<bool()> finished, std::optional<int> limitMinutes,
                           QProgressBar* progress, QObject* parent, Clock clock)
    : QObject(parent),
      m_finished(std::move(finished)),
      m_limitMinutes(limitMinutes),
      m_pProgress(progress),
      m_clock(clock.now ? std::move(clock) : Clock{CommandClockSecs}) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kSliceMs);
    connect(&m_timer, &QTimer::timeout, this, &CCommandWait::OnSlice);
}

void CCommandWait::Start() {
    m_startSecs = m_clock.now();
    m_bOverrun = false;
    m_timer.start();
}

void CCommandWait::OnSlice() {
    if (m_finished()) {
        m_timer.stop();
        emit m_bOverrun ? LateFinished() : Finished();
        return;
    }
    if (m_bOverrun) {
        return;
    }
    if (CommandTimeLimitPassed(m_startSecs, m_clock.now(), m_limitMinutes)) {
        m_bOverrun = true;
        emit TimeLimitPassed();
        return;
    }
    StepProgress(m_pProgress);
}

void StepProgress(QProgressBar* progress) {
    if (!progress) {
        return;
    }
    const int next = progress->value() + 1;
    progress->setValue(next > progress->maximum() ? progress->minimum() : next);
}
