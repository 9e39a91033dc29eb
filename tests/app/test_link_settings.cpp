// The degraded-link threshold read from Tavolin_link.ini: what is taken, and what is refused
// in favour of the defaults, with the reason on standard error.
#include "app/CMainApp.h"
#include "tests/support/StderrCapture.h"

#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>

namespace {}  // namespace

// Qt Test calls threshold() once for each row of threshold_data(), so each row gets its own
// directory, application object and capture.
class LinkSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void threshold_data() {
        QTest::addColumn<QByteArray>("ini");  // empty: no file
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("told");  // on standard error; empty: nothing
        QTest::newRow("no file") << QByteArray() << 0.10 << 20 << QString();
        QTest::newRow("both given")
            << QByteArray("[link]\nwarnFailurePercent=25\nwarnMinRequests=5\n") << 0.25 << 5
            << QString();
        // A percentage becomes a fraction by division by 100, so 2.5 is expected as 0.025; the key
        // left out keeps its default of 20 requests.
        QTest::newRow("fraction, one given")
            << QByteArray("[link]\nwarnFailurePercent=2.5\n") << 0.025 << 20 << QString();
        // The upper bound is inclusive: 100 gives 1.0, while 100.5 further down is refused.
        QTest::newRow("100 %") << QByteArray("[link]\nwarnFailurePercent=100\n") << 1.0 << 20
                               << QString();
        // NaN compares false with both bounds, so a range check that only looks for values too low
        // or too high would let it through.
        QTest::newRow("nan") << QByteArray("[link]\nwarnFailurePercent=nan\n") << 0.10 << 20
                             << "(it is \"nan\")";
        QTest::newRow("inf") << QByteArray("[link]\nwarnFailurePercent=inf\n") << 0.10 << 20
                             << "(it is \"inf\")";
        QTest::newRow("zero") << QByteArray("[link]\nwarnFailurePercent=0\n") << 0.10 << 20
                              << "(it is \"0\")";
        QTest::newRow("above 100") << QByteArray("[link]\nwarnFailurePercent=100.5\n") << 0.10 << 20
                                   << "(it is \"100.5\")";
        QTest::newRow("words") << QByteArray("[link]\nwarnFailurePercent=ten\n") << 0.10 << 20
                               << "(it is \"ten\")";
        // The request count has its own lower bound: 0 is refused and 20 stands, with the rate at
        // 0.10.
        QTest::newRow("no requests")
            << QByteArray("[link]\nwarnMinRequests=0\n") << 0.10 << 20 << "(it is \"0\")";
    }

    void threshold() {
        QFETCH(QByteArray, ini);
        QFETCH(double, rate);
        QFETCH(int, requests);
        QFETCH(QString, told);
        QTemporaryDir dir;
        // The inner scope closes the file when it ends, which flushes the text to disk before the
        // application reads it.
        if (!ini.isEmpty()) {
            QFile file(dir.filePath("Tavolin_link.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
        }
        CMainApp app;
        app.SetDataDirectory(dir.path());
        StderrCapture capture;
        const LinkThreshold threshold = app.LinkWarningThreshold();
        const QString diagnostics = capture.Take();
        // QCOMPARE on doubles is approximate, so rounding in the percent conversion does not fail
        // a row.
        QCOMPARE(threshold.dFailureRate, rate);
        QCOMPARE(threshold.nMinRequests, requests);
        if (told.isEmpty()) {
            QCOMPARE(diagnostics, QString());
        } else {
            // The message must both quote the refused value and mention the defaults; on failure
            // the whole captured text is printed.
            QVERIFY2(diagnostics.contains(told) && diagnostics.contains("defaults"),
                     qPrintable(diagnostics));
        }
    }
};

QTEST_GUILESS_MAIN(LinkSettingsTest)
#include "test_link_settings.moc"
