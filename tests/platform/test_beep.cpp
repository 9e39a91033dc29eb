/*
 * Checks the beeps at three levels: calls handed to a replaceable handler, tones queued to play
 * away from the caller, and samples sent through ALSA. The handler is shared by the whole program,
 * so slots that install one put the previous one back, and slots that need the real output set it
 * to null first. The ALSA slots write a small configuration and point ALSA_CONFIG_PATH at it while
 * they probe or play. Results are kept in locals and compared after the shared settings are
 * restored.
 */
#include "platform/Beep.h"

#include <QElapsedTimer>
#include <QtTest>
#include <condition_variable>
#include <mutex>

class BeepTest : public QObject {
    Q_OBJECT

private slots:
    void handlerRecordsCalls() {
        QList<QPair<int, int>> calls;
        // The handler refers to the local list, so it must be replaced before the function
        // returns. That is done ahead of QCOMPARE, which returns at once when it fails.
        platform::BeepHandler previous = platform::SetBeepHandler([&](int hz, int ms) {
            calls.append({hz, ms});
        });
        platform::Beep(1000, 300);
        platform::Beep(500, 50);
        platform::SetBeepHandler(previous);
        QCOMPARE(calls, (QList<QPair<int, int>>{{1000, 300}, {500, 50}}));
    }

    // A queued tone returns at once; a tone still waiting for its source is not queued again,
    // another source's is.
    void queuedTonesNeverHoldTheCallerAndCollapsePerSource() {
        std::mutex mutex;
        // One condition variable carries two signals: the handler reports that it was entered, and
        // the test lets it go on. Each side waits with a predicate on its own flag, so neither is
        // misled by the other's notification.
        std::condition_variable released;
        bool release = false;
        bool entered = false;
        QList<int> played;
        platform::BeepHandler previous = platform::SetBeepHandler([&](int hz, int) {
            std::unique_lock lock(mutex);
            entered = true;
            released.notify_all();
            released.wait(lock, [&] { return release; });
            played.append(hz);
        });
        platform::QueueTone(1, 500, 100);  // playing: held by the handler
        {
            std::unique_lock lock(mutex);
            // The first tone must have left the queue before more are added. If it were still
            // waiting, 501 would be the second tone waiting for source 1 and would be dropped in
            // place of 502.
            released.wait(lock, [&] { return entered; });
        }
        platform::QueueTone(1, 501, 100);  // waiting
        platform::QueueTone(1, 502, 100);  // dropped: port 1 already waits
        platform::QueueTone(2, 800, 50);   // waiting
        {
            std::lock_guard lock(mutex);
            // Still empty after three more calls have returned: the callers did not wait for the
            // tone held in the handler.
            QVERIFY(played.isEmpty());
            release = true;
        }
        released.notify_all();
        // Must come before the handler is restored and before the list is read without the mutex,
        // because queued tones still use both.
        platform::WaitForQueuedTones();
        platform::SetBeepHandler(previous);
        // The three are 500, 501 and 800. Their order is not checked, so the queue may choose
        // between sources.
        QCOMPARE(played.size(), 3);
        QVERIFY(played.contains(800));
        QVERIFY(!played.contains(502));
    }

    void defaultBeepLastsItsDurationWithoutASoundCard() {
        platform::SetBeepHandler(nullptr);
        QElapsedTimer timer;
        timer.start();
        platform::Beep(800, 120);
        // Leaves 10 ms of tolerance below the 120 asked for. There is no upper bound, so a slow
        // machine does not fail.
        QVERIFY(timer.elapsed() >= 110);
    }

    // Without a device the workstation says alarms cannot be heard; a test's handler is not
    // the device.
    void aMissingSoundDeviceIsNoticed_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("available");
        QTest::newRow("a null device") << QByteArray("pcm.!default { type null }\n") << true;
        // A configuration holding just a comment defines no default device, so ALSA has nothing to
        // open.
        QTest::newRow("no device at all") << QByteArray("# nothing\n") << false;
    }

    void aMissingSoundDeviceIsNoticed() {
        QFETCH(QByteArray, config);
        QFETCH(bool, available);
        QTemporaryDir dir;
        QFile file(dir.filePath("asound.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
        file.close();
        // An installed handler makes the answer true whatever ALSA finds, so it has to be off for
        // the first probe.
        platform::SetBeepHandler(nullptr);
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(file.fileName()));
        const bool found = platform::SoundDeviceAvailable();
        platform::BeepHandler previous = platform::SetBeepHandler([](int, int) {});
        // Asked while the test configuration is still in force: in the second row the first probe
        // gives false and this one must still give true.
        const bool withHandler = platform::SoundDeviceAvailable();
        platform::SetBeepHandler(previous);
        qunsetenv("ALSA_CONFIG_PATH");
        QCOMPARE(found, available);
        QVERIFY(withHandler);
    }

    void toneGoesToAnAlsaFileDevice() {
        // ALSA's file plugin writes the samples to a file: the tone is really produced.
        QTemporaryDir dir;
        const QString raw = dir.filePath("tone.raw");
        const QString conf = dir.filePath("asound.conf");
        QFile config(conf);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QString("pcm.tonefile { type file slave.pcm null file \"%1\" format raw }\n"
                             "pcm.null { type null }\n")
                         .arg(raw)
                         .toUtf8());
        config.close();
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf));
        const bool played = platform::PlayToneOnAlsaDevice("tonefile", 1000, 100);
        qunsetenv("ALSA_CONFIG_PATH");
        if (!played) {
            QSKIP("ALSA file plugin not available on this machine");
        }
        QFile samples(raw);
        QVERIFY(samples.open(QIODevice::ReadOnly));
        const QByteArray bytes = samples.readAll();
        // 100 ms at 44100 samples a second is 4410 samples, and two bytes for each in a single
        // channel make 8820.
        QCOMPARE(bytes.size(), 44100 / 10 * 2);
        // A 1 kHz tone crosses zero about 200 times in 100 ms.
        const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
        int crossings = 0;
        for (int i = 1; i < bytes.size() / 2; ++i) {
            // Adds one whenever the sign changes between neighbours, with zero counted as
            // positive. 100 periods with two changes each give about 200, and the margin of 20
            // allows for the ends.
            crossings += (s[i - 1] < 0) != (s[i] < 0);
        }
        QVERIFY2(crossings > 180 && crossings < 220, qPrintable(QString::number(crossings)));
    }
};

// No application object is created, so the queue has to work without a Qt event loop.
QTEST_APPLESS_MAIN(BeepTest)
#include "test_beep.moc"
