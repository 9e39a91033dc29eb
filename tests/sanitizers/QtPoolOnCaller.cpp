// Linked into the tests of the ThreadSanitizer build only. Qt is not instrumented, so when
// Qt Gui spreads a large fill or image conversion over QThreadPool's threads, the hand-over
// of the work and of its memory goes through Qt's own mutexes, which TSan cannot see, and
// each such hand-over shows up as a race between Qt's threads. Qt Gui runs that work on the
// calling thread when the pool already contains it; answering yes here keeps all of it on
// the painting thread, so no thread of Qt's own ever runs and nothing of Qt needs sparing.
#include <QThreadPool>

bool QThreadPool::contains(const QThread* /*thread*/) const {
    return true;
}
