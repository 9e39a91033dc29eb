/*
 * Checks that the result records behave as plain values: a copied list keeps its own texts, and a
 * cleared record equals a freshly made one.
 */
#include "comm/ResultRecords.h"

#include <QtTest>

class ResultRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void copiesOwnTheirTexts() {
        QList<RecorderEntry> channelEntries{{7, "Ячейка 1", "Авария", "Дуга", "14/03/2007 10:22"}};
        const QList<RecorderEntry> browserRows = channelEntries;
        // The append has to detach the shared list and string, or the copied rows would change
        // too.
        channelEntries[0].strName.append(" изменено");
        channelEntries.clear();
        QCOMPARE(browserRows.size(), 1);
        QCOMPARE(browserRows[0].strName, QStringLiteral("Ячейка 1"));
    }

    void clearEmptiesEveryField() {
        StateRow row{3, "Н", "Авария", 2, "Дуга", "01/01/07 00:00:00", true, {}};
        // A nested counter is set so that Clear must reach inside link.
        row.link.total.nRequests = 5;
        row.Clear();
        QCOMPARE(row, StateRow());
        QCOMPARE(row.nId, 0);
        QVERIFY(row.strState.isEmpty() && row.strTime.isEmpty());
        CommErrorNotice notice{4, "Ф", CommErrorNotice::kNoReply, 2};
        notice.Clear();
        QCOMPARE(notice, CommErrorNotice());
    }
};

QTEST_APPLESS_MAIN(ResultRecordsTest)
#include "test_result_records.moc"
