#include "platform/Beep.h"

#include <QElapsedTimer>
#include <QtTest>

class BeepTest : public QObject {
    Q_OBJECT

private slots:
    void handlerRecordsCalls() {
        QList<QPair<int, int>> calls;
        platform::BeepHandler previous = platform::SetBeepHandler([&](int hz, int ms) {
            calls.append({hz, ms});
        });
        platform::Beep(1000, 300);
        platform::Beep(500, 50);
        platform::SetBeepHandler(previous);
        QCOMPARE(calls, (QList<QPair<int, int>>{{1000, 300}, {500, 50}}));
    }

    void defaultBeepLastsItsDurationWithoutASoundCard() {
        platform::SetBeepHandler(nullptr);
        QElapsedTimer timer;
        timer.start();
        platform::Beep(800, 120);
        QVERIFY(timer.elapsed() >= 110);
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
        QCOMPARE(bytes.size(), 44100 / 10 * 2);
        // A 1 kHz tone crosses zero about 200 times in 100 ms.
        const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
        int crossings = 0;
        for (int i = 1; i < bytes.size() / 2; ++i) {
            crossings += (s[i - 1] < 0) != (s[i] < 0);
        }
        QVERIFY2(crossings > 180 && crossings < 220, qPrintable(QString::number(crossings)));
    }
};

QTEST_APPLESS_MAIN(BeepTest)
#include "test_beep.moc"
