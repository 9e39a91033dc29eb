/*
 * Tests the checks that tell an operator what is wrong in a station's data folder. Most cases hand
 * raw file bytes or hand-filled facts to one check and compare the returned findings, rendered as
 * text, with the exact Russian lines expected; wording, order and number of findings therefore all
 * matter. Table-driven tests get their rows from the matching _data slot, while the others build
 * their input in place. Two tests work on real files in a temporary folder: one puts unreadable
 * things at the expected names, the other follows damage from the check to the loading of the
 * objects file. Further cases cover how findings turn into an exit code and a start-up message.
 */
#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"
#include "station/StationCheck.h"
#include "station/StationFacts.h"
#include "tests/support/MessageCollector.h"

#include <sys/stat.h>
#include <QtTest>
#include <future>
#include <memory>
#include <thread>

using station::Finding;
using station::Severity;

namespace {

// Builds one encoded 48-byte object record, so that rows can be joined with + into a whole objects
// file. The events argument fills the stored event counter, which the check compares with the
// journals present.
QByteArray Record(int port, int address, int id, const QByteArray& name, int events = 0) {
    ObservationObject object;
    object.nPort = port;
    object.nAddress = address;
    object.nId = id;
    // At most 27 of the 28 name bytes are copied, leaving the last one for the terminating NUL. A
    // name without a terminator therefore cannot be made here; the row that needs one patches the
    // encoded bytes instead.
    std::memcpy(object.szName, name.constData(), std::min<qsizetype>(name.size(), 27));
    object.wEventCount = static_cast<std::uint16_t>(events);
    const ObjectRecordBytes record = EncodeObjectRecord(object);
    return QByteArray(reinterpret_cast<const char*>(record.data()), record.size());
}

// Source literals are Unicode, while the station's text files are expected in Windows-1251. Rows
// that go through here are correctly encoded input; rows that use toUtf8() are deliberately wrong.
QByteArray Cp1251(const QString& text) {
    return platform::EncodeCp1251Lossy(text);
}

// Turns findings into their printed lines, so that a failed QCOMPARE shows readable text and also
// notices a wrong order or an extra finding.
QStringList Lines(const QList<Finding>& findings) {
    QStringList lines;
    for (const Finding& finding : findings) {
        lines.append(finding.Line());
    }
    return lines;
}

// The port map check is tested with objects that differ just in port and id, so the other fields
// keep their defaults.
ObservationObject On(int port, int id) {
    ObservationObject object;
    object.nPort = port;
    object.nId = id;
    return object;
}

}  // namespace

// Qt Test calls each private slot as a test, except those ending in _data, which run first and
// supply the rows for the slot of the same name. A new row needs no registration, but its values
// must match the column types exactly, since QFETCH does not convert them.
class TestStationCheck : public QObject {
    Q_OBJECT

private slots:
    // The journals column holds the ids of objects that have a journal file. Expected findings are
    // complete lists: an input must produce these lines and no others, so each row keeps its other
    // fields valid to avoid side findings.
    void objects_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("journals");
        QTest::addColumn<QStringList>("expected");
        const QString file = QStringLiteral("ObjectsConfig.dat: ");
        // Object 2 has counted 4 events and its id is in the journal set, so the counter draws no
        // warning. Object 1 has no journal, but its counter is 0, which is also fine.
        QTest::newRow("sound") << Record(1, 1, 1, "A") + Record(1, 2, 2, "B", 4) << QList<int>{2}
                               << QStringList{};
        QTest::newRow("empty") << QByteArray() << QList<int>{}
                               << QStringList{"сведения: " + file +
                                              "объектов нет: опрашивать нечего"};
        // The input is 48 + 10 = 58 bytes: one whole record and a remainder of 10, which is the
        // number the message must give. The whole record before it is still checked and is sound.
        QTest::newRow("partial last record")
            << Record(1, 1, 1, "A") + QByteArray(10, 'x') << QList<int>{}
            << QStringList{"ошибка: " + file +
                           "файл оканчивается неполной записью (10 байт из 48): она будет "
                           "пропущена, а при следующем сохранении потеряна"};
        // One pair of records breaks two separate rules: the shared id 7 mixes journals, and the
        // shared port and address make one unit answer for both. Each rule gives its own finding,
        // ids first.
        QTest::newRow("duplicate id, same line")
            << Record(1, 1, 7, "A") + Record(1, 1, 7, "B") << QList<int>{}
            << QStringList{"ошибка: " + file +
                               "несколько объектов с одним индексом (7): их журналы и счетчики "
                               "событий смешиваются",
                           "ошибка: " + file +
                               "объекты 7, 7 на одном порту и адресе (COM1, адрес 1): блок "
                               "ответит за всех сразу"};
        // Values sit just outside the limits: ports 0 and 10 around 1..9, addresses 32 and -1
        // around 0..31. Findings come record by record, port before address, and a bad port does
        // not stop the address from being checked.
        QTest::newRow("port and address out of range")
            << Record(0, 32, 1, "A") + Record(10, -1, 2, "B") << QList<int>{}
            << QStringList{"ошибка: " + file + "объект 1: порт 0 вне 1..9, объект не опрашивается",
                           "ошибка: " + file + "объект 1: адрес 32 вне 0..31",
                           "ошибка: " + file + "объект 2: порт 10 вне 1..9, объект не опрашивается",
                           "ошибка: " + file + "объект 2: адрес -1 вне 0..31"};
        // Port 9 and address 31 are the highest valid values, so this row also proves that the
        // upper limits are inclusive: no range finding is expected. The counter of 2 is reported
        // because the journal set is empty.
        QTest::newRow("control character in a name, counted events without journal")
            << Record(9, 31, 3, "A\tB", 2) << QList<int>{}
            << QStringList{"предупреждение: " + file +
                               "объект 3: в названии управляющие символы (в журналах они "
                               "записываются пробелами)",
                           "предупреждение: " + file +
                               "объект 3: счетчик событий 2, но файла Journal_3.txt нет "
                               "(события учтены, но не сохранены)"};
        // The two records use different addresses, so that the shared-line finding does not join
        // the two expected about the ids.
        QTest::newRow("identifiers 0 and below")
            << Record(1, 1, 0, "A") + Record(1, 2, -3, "B") << QList<int>{}
            << QStringList{"ошибка: " + file +
                               "объект 0: индекс не больше нуля - команды и страница объектов его "
                               "не принимают, объект нельзя изменить или удалить",
                           "ошибка: " + file +
                               "объект -3: индекс не больше нуля - команды и страница объектов "
                               "его не принимают, объект нельзя изменить или удалить"};
        QTest::newRow("empty name")
            << Record(1, 1, 1, "") << QList<int>{}
            << QStringList{"предупреждение: " + file + "объект 1: название пусто"};
        // The name field starts at byte 12 of the record and is 28 bytes long. Overwriting all of
        // it removes the terminator, and the expected text shows 27 letters N, the length that
        // survives reading and saving.
        QByteArray full = Record(1, 1, 1, "");
        full.replace(12, 28, QByteArray(28, 'N'));
        QTest::newRow("name filling its 28 bytes without NUL")
            << full << QList<int>{}
            << QStringList{"предупреждение: " + file +
                           "объект 1: название занимает все 28 байт без завершающего нуля - "
                           "читается и при следующем сохранении записывается обрезанным до 27 "
                           "(\"" +
                           QString(27, u'N') + "\")"};
        // The four Cyrillic letters take 8 bytes in UTF-8 and fit the field whole, so the finding
        // is about the encoding and not about a name cut in the middle of a character.
        QTest::newRow("name in UTF-8")
            << Record(1, 1, 1, QStringLiteral("Ввод").toUtf8()) << QList<int>{}
            << QStringList{"предупреждение: " + file +
                           "объект 1: название в UTF-8, а не в "
                           "Windows-1251 (показывается искаженным)"};
        // 0x98 is the one byte value that Windows-1251 leaves unassigned, so no correctly encoded
        // name can contain it.
        QTest::newRow("undefined byte in a name")
            << Record(1, 1, 1, "A\x98") << QList<int>{}
            << QStringList{"предупреждение: " + file +
                           "объект 1: в названии байт 0x98, не определенный в Windows-1251"};
    }
    void objects() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, journals);
        QFETCH(QStringList, expected);
        // The row carries a list because it is easy to write in braces; the check wants a set, as
        // it just asks whether an id has a journal.
        QCOMPARE(Lines(station::CheckObjects(bytes, QSet<int>(journals.begin(), journals.end()))),
                 expected);
    }

    // A rule line is an id, two numbers and the message, separated by commas. Findings name lines
    // counted from 1, and a valid line among bad ones must stay unmentioned.
    void rules_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        const QString file = QStringLiteral("Rules.txt: ");
        // The value 3 is accepted here in the second field, while the next row has 4 refused
        // there, so the two rows together fix the upper limit.
        QTest::newRow("sound") << Cp1251("1,0,0,Авария\r\n2,3,3,Пожар\r\n") << QStringList{};
        QTest::newRow("unreadable lines")
            << QByteArray("1,4,0,x\r\n0,0,0,y\r\n2,0,0,z\r\n")
            << QStringList{"ошибка: " + file +
                               "строка 1 не читается: В Файле описания ограничений ошибка : "
                               "некорректное значение ЛС",
                           "ошибка: " + file +
                               "строка 2 не читается: В Файле описания ограничений ошибка : "
                               "указан некорректный ид-р ограничения"};
        QTest::newRow("comma and duplicate")
            << QByteArray("5,0,0,a,b\r\n6,0,0,c\r\n5,1,1,d\r\n")
            << QStringList{"предупреждение: " + file +
                               "строка 1: в сообщении запятая, строка читается как 2 правила с "
                               "ид-ром 5",
                           "предупреждение: " + file +
                               "ид-р 5 в нескольких строках (1, 3): действует первая"};
        QTest::newRow("no message")
            << QByteArray("5,0,0\r\n")
            << QStringList{"предупреждение: " + file +
                           "строка 1 без текста сообщения: правила не дает"};
        QTest::newRow("UTF-8 text")
            << QStringLiteral("1,0,0,Авария\r\n").toUtf8()
            << QStringList{"предупреждение: " + file +
                           "строка 1: текст в UTF-8, а не в Windows-1251 (сообщение показывается "
                           "искаженным; файл перекодирован?)"};
        // The length 23 is given explicitly because a QByteArray built from a plain literal ends
        // at its first NUL. It is 14 bytes for the first line and 9 for the second, line ends
        // included; adjust it whenever the literal changes.
        QTest::newRow("NUL bytes")
            << QByteArray("1,0,0,ab\0\0cd\r\n2,0,0,x\r\n", 23)
            << QStringList{"ошибка: " + file +
                           "строка 1: нулевые байты (файл поврежден?) - текст за ними теряется"};
    }
    void rules() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QCOMPARE(Lines(station::CheckRules(bytes)), expected);
    }

    // A journalId above 0 means an object's journal with five fields per line; 0 means the action
    // log with four. The row's bytes are judged against the fixed clock set in logs().
    void logs_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("journalId");
        QTest::addColumn<QStringList>("expected");
        // The journal rows share this prefix, so they must use journalId 4; logs() builds the file
        // name from that id.
        const QString journal = QStringLiteral("предупреждение: Journal_4.txt: ");
        const QByteArray good = Cp1251(
            "4, Ввод, Авария, Авария, 16/12/26 10:00:00\r\n"
            "4, Ввод, Норма, Сброс, 16/12/2026 10:01:00\r\n"
            "4, Ввод, Авария, КЗ, 16/12/2026 10:02\r\n");
        QTest::newRow("sound journal") << good << 4 << QStringList{};
        QTest::newRow("sound action log")
            << Cp1251("1, admin, Запуск программы, 16/12/2026 09:00:00\r\n") << 0 << QStringList{};
        QTest::newRow("not text, utf-8, unsplit")
            << good + QByteArray("4, a\x01, b, c, 16/12/2026 10:00:00\r\n") +
                   QString("4, Ввод, Авария, Авария, 16/12/2026 10:03:00\r\n").toUtf8() +
                   Cp1251("4, Ввод, Авария\r\n") + QByteArray("x, a, b, c, 16/12/2026 10:00:00\r\n")
            << 4
            << QStringList{journal +
                               "не текст Windows-1251 (управляющие или неопределенные "
                               "байты): строка 4",
                           journal +
                               "текст в UTF-8, а не в Windows-1251 (файл перекодирован?): "
                               "строка 5",
                           journal +
                               "строка не делится на поля (ид-р, название, сообщение, "
                               "состояние, время): 2 строк, первая - 6"};
        // The cut-off line gives two findings: it does not split into fields, and it lacks a line
        // end, so the next entry would be appended to it.
        QTest::newRow("unfinished last line")
            << good + QByteArray("4, half") << 4
            << QStringList{journal +
                               "строка не делится на поля (ид-р, название, сообщение, "
                               "состояние, время): строка 4",
                           journal +
                               "последняя строка без перевода строки (запись прервана?): "
                               "следующая запись продолжит ее"};
        QTest::newRow("newest line in the future")
            << good + Cp1251("4, Ввод, Авария, Авария, 01/01/2031 00:00:00\r\n") << 4
            << QStringList{journal +
                           "время последней строки (01/01/2031 00:00:00, строка 4) в "
                           "будущем: часы блока или компьютера неверны"};
        // The year 31 has to be read as 2031. Taken as 1931 it would lie in the past and the
        // finding would be missing. The message quotes the time as written in the file.
        QTest::newRow("a unit's two-digit year in the future")
            << good + Cp1251("4, Ввод, Авария, Авария, 01/01/31 00:00:00\r\n") << 4
            << QStringList{journal +
                           "время последней строки (01/01/31 00:00:00, строка 4) в "
                           "будущем: часы блока или компьютера неверны"};
        QTest::newRow("action log needs four fields, not five")
            << Cp1251("1, admin, 16/12/2026 09:00:00\r\n") << 0
            << QStringList{
                   "предупреждение: UserActions.txt: строка не делится на поля "
                   "(группа, пользователь, действие, время): строка 1"};
    }
    void logs() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, journalId);
        QFETCH(QStringList, expected);
        const QString name = journalId > 0 ? QStringLiteral("Journal_%1.txt").arg(journalId)
                                           : QStringLiteral("UserActions.txt");
        // A fixed clock keeps the rows valid whatever day the tests run: the good lines end at
        // 10:02 on this day, and the 2031 lines are in the future.
        const QDateTime now(QDate(2026, 12, 16), QTime(12, 0));
        QCOMPARE(Lines(station::CheckLog(name, bytes, journalId, now)), expected);
    }

    void accounts_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<UserAccount>>("accounts");
        QTest::addColumn<QStringList>("expected");
        const QString file = QStringLiteral("Tavolin_01.accounts: ");
        // A made-up value in the Argon2id text form; the rows need just a password that is
        // recognised as hashed.
        const QByteArray hashed = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
        QTest::newRow("sound") << true << 0600 << QList<UserAccount>{{"admin", hashed, 1}}
                               << QStringList{};
        // With no store, the one finding is that nobody can log in. Neither the mode nor the lack
        // of an administrator is reported on top of it.
        QTest::newRow("missing store")
            << false << 0600 << QList<UserAccount>{}
            << QStringList{
                   "ошибка: " + file +
                   "учетных записей нет: войти некому (tavolin-cli user add ИМЯ --group 1)"};
        // Mode 0644 lets others read the file, which is a warning. An empty password has its own
        // finding and is not counted as clear text. Both users are in group 2, so the missing
        // administrator is reported as an error.
        QTest::newRow("plain, empty, no administrator, readable by others")
            << true << 0644 << QList<UserAccount>{{"ivan", "secret", 2}, {"petr", QByteArray(), 2}}
            << QStringList{
                   "предупреждение: " + file +
                       "права 644: другие учетные записи могут читать хранилище (chmod 600)",
                   "предупреждение: " + file +
                       "пароль хранится открытым текстом: ivan (смените его: tavolin-cli user "
                       "passwd ИМЯ)",
                   "предупреждение: " + file + "учетная запись без пароля: petr",
                   "ошибка: " + file +
                       "нет администратора (группа 1 или 3): объекты, события и учетные записи "
                       "изменить некому"};
        // Write access for others raises the finding from a warning to an error, and it replaces
        // the one about reading, although 0666 allows both. The account is in group 3, which
        // counts as administrator just as group 1 does.
        QTest::newRow("writable by others")
            << true << 0666 << QList<UserAccount>{{"admin", hashed, 3}}
            << QStringList{"ошибка: " + file +
                           "права 666: другие учетные записи могут подменить пароли (chmod 600)"};
    }
    void accounts() {
        QFETCH(bool, exists);
        QFETCH(int, mode);
        QFETCH(QList<UserAccount>, accounts);
        QFETCH(QStringList, expected);
        station::AccountFacts facts;
        facts.bExists = exists;
        facts.mode = static_cast<mode_t>(mode);
        facts.accounts = accounts;
        QCOMPARE(Lines(station::CheckAccounts(facts)), expected);
    }

    // One large case instead of a table, because the findings depend on how map entries, devices
    // and objects relate. Nearly every port has one fault of its own, and the order of the list is
    // part of the test: reading errors, ports missing from the map, then the entries by port.
    void portMap() {
        const QString file = QStringLiteral("Tavolin_01.ports: ");
        station::PortMapFacts facts;
        facts.errors = {
            QStringLiteral("Файл Tavolin_01.ports, строка 7: ожидается COMn=путь (n = 1..9)")};
        // COM7 is left out on purpose: objects 7 and 8 use it, so the check must name both and the
        // default device, whose number is one less than the port's, /dev/ttyS6.
        facts.entries = {{1, "/dev/a"},
                         {2, "/dev/b"},
                         {3, "/dev/c"},
                         {4, "/dev/d"},
                         {5, "/dev/sda"},
                         {6, "/dev/a2"},
                         {8, station::PortPlaceholder(8)}};
        // The three flags say that the device exists, is a character device and can be opened; the
        // expected lines for COM2, COM5 and COM3 show each of them failing. COM1 and COM6 share
        // these facts, including the number 100, and are reported as one device despite their
        // different paths. The other existing devices have numbers of their own.
        station::DeviceFacts good{true, true, true, 100, "dialout"};
        facts.devices = {{"/dev/a", good},
                         {"/dev/b", {false, false, false, 0, {}}},
                         {"/dev/c", {true, true, false, 101, "dialout"}},
                         {"/dev/d", {true, true, true, 102, "dialout"}},
                         {"/dev/sda", {true, false, true, 103, "disk"}},
                         {"/dev/a2", good}};
        // No object is on port 4, so the otherwise sound COM4 gets a note. Port 8 has an object,
        // but its entry is a placeholder, and that is the one finding expected for it.
        const QList<ObservationObject> objects{On(1, 1), On(2, 2), On(3, 3), On(5, 5),
                                               On(6, 6), On(7, 7), On(7, 8), On(8, 9)};
        QCOMPARE(Lines(station::CheckPortMap(facts, objects)),
                 (QStringList{
                     "ошибка: " + file +
                         "Файл Tavolin_01.ports, строка 7: ожидается COMn=путь (n = 1..9)",
                     "предупреждение: " + file +
                         "COM7 (объекты 7, 8) без строки в карте портов: будет открыт /dev/ttyS6",
                     "ошибка: " + file + "COM2 (/dev/b): устройства нет",
                     "ошибка: " + file +
                         "COM3 (/dev/c): учетная запись не может его открыть (группа устройства "
                         "dialout: sudo adduser $USER dialout, затем войти в систему заново)",
                     "сведения: " + file + "COM4 (/dev/d): ни один объект не на этом порту",
                     "ошибка: " + file + "COM5 (/dev/sda): не символьное устройство",
                     "ошибка: " + file + "COM1 и COM6 - одно устройство (/dev/a2)",
                     "ошибка: " + file +
                         "COM8: заглушка вместо устройства - укажите адаптер этого порта (ls -l "
                         "/dev/serial/by-id/)"}));
    }

    void folder_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("owner");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QStringList>("expected");
        // The qint64 conversion comes first so that the product is computed in 64 bits: 2048 *
        // 1024 * 1024 is 2147483648, one more than a 32-bit int holds. It also gives the value the
        // column's exact type. Free space is reported as a note even when there is plenty.
        QTest::newRow("sound") << 0700 << 1000 << qint64(2048) * 1024 * 1024
                               << QStringList{"сведения: свободно на диске 2048.0 МБ"};
        QTest::newRow("writable by others, someone else's, nearly full")
            << 0777 << 0 << qint64(10) * 1024 * 1024
            << QStringList{
                   "ошибка: каталог данных доступен для записи другим (права 777): они "
                   "могут подменить журналы и учетные записи (chmod 700)",
                   "предупреждение: каталог данных принадлежит другому пользователю (uid "
                   "0, проверка от uid 1000)",
                   "ошибка: свободно на диске 10.0 МБ: журналам скоро некуда писать"};
        // 100 MB gives a warning where 10 MB gives an error. Mode 0750 draws no finding, since it
        // gives others no write access.
        QTest::newRow("little free space") << 0750 << 1000 << qint64(100) * 1024 * 1024
                                           << QStringList{
                                                  "предупреждение: свободно на диске "
                                                  "100.0 МБ: журналам скоро некуда писать"};
    }
    void folder() {
        QFETCH(int, mode);
        QFETCH(int, owner);
        QFETCH(qint64, free);
        QFETCH(QStringList, expected);
        station::FolderFacts facts;
        // The file type bits are added as stat() would deliver them; the check has to strip them
        // to print the mode as 777.
        facts.mode = static_cast<mode_t>(S_IFDIR | mode);
        facts.owner = static_cast<uid_t>(owner);
        // Rows with owner 1000 belong to the user running the check, and owner 0 is someone else.
        facts.user = 1000;
        facts.freeBytes = free;
        QCOMPARE(Lines(station::CheckFolder(facts)), expected);
    }

    void mqttAndExitCodes() {
        station::MqttFacts invalid;
        invalid.bPresent = true;
        invalid.problems = {QStringLiteral("не задан host")};
        const QList<Finding> mqtt = station::CheckMqtt(invalid);
        QCOMPARE(Lines(mqtt), QStringList{"ошибка: Tavolin_mqtt.ini: публикация в MQTT "
                                          "выключена: не задан host"});
        // Default facts mean that there is no settings file. MQTT is optional, so its absence is
        // not a finding.
        QVERIFY(station::CheckMqtt(station::MqttFacts{}).isEmpty());
        const Finding note(Severity::Note, station::Area::Folder, {}, "n");
        const Finding warning(Severity::Warning, station::Area::Folder, {}, "w");
        // The worst severity decides the exit code: notes leave it at sound, a warning raises it,
        // and one error outweighs the warning next to it.
        QCOMPARE(station::ExitCodeFor({}), station::kCheckSound);
        QCOMPARE(station::ExitCodeFor({note}), station::kCheckSound);
        QCOMPARE(station::ExitCodeFor({note, warning}), station::kCheckWarnings);
        QCOMPARE(station::ExitCodeFor({warning, mqtt.first()}), station::kCheckErrors);
    }

    // Whatever lies at a station file's name, the check ends and says what it skipped: a FIFO
    // with no writer, a device behind a link, a folder, a file far beyond any station's. The
    // Modbus and link settings are read as the workstation reads them at its start.
    void hostileFilesAreSkippedAndNamed() {
        QTemporaryDir dir;
        const auto path = [&](const char* name) { return QFile::encodeName(dir.filePath(name)); };
        // Opening a FIFO for reading blocks until a writer appears, so a check that simply opened
        // these files would hang here.
        for (const char* fifo : {"Rules.txt", "Journal_3.txt", "Tavolin_01.accounts",
                                 "Tavolin_01.ports", "Tavolin_mqtt.ini"}) {
            QCOMPARE(::mkfifo(path(fifo).constData(), 0600), 0);
        }
        // The link leads to a device that yields zeros without end; reading it to its end would
        // not finish. The finding names the kind of the link's target.
        QVERIFY(QFile::link("/dev/zero", dir.filePath("ObjectsConfig.dat")));
        QVERIFY(QDir(dir.path()).mkdir("Tavolin_01.cfg"));
        QFile large(dir.filePath("Tavolin_modbus.ini"));
        QVERIFY(large.open(QIODevice::WriteOnly));
        large.write("[modbus]\nport=70000\nallow=everyone\n");
        large.close();
        QFile link(dir.filePath("Tavolin_link.ini"));
        QVERIFY(link.open(QIODevice::WriteOnly));
        link.write("[link]\nwarnFailurePercent=nan\n");
        link.close();

        // Run aside: a check that hangs must fail the test, not hold it.
        auto done = std::make_shared<std::promise<QStringList>>();
        std::future<QStringList> result = done->get_future();
        const QString folder = dir.path();
        std::thread([done, folder] {
            QString error;
            const auto findings =
                station::CheckDataFolder(folder, QDateTime::currentDateTime(), &error);
            // If the check returns no findings at all, its error text becomes the one line, so
            // that the failure message below shows the cause.
            done->set_value(findings ? Lines(*findings) : QStringList{error});
        }).detach();
        QCOMPARE(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const QStringList lines = result.get();
        const QString fifo = QStringLiteral(
            ": не читается: это именованный канал (FIFO), а не "
            "обычный файл: пропущен");
        // Lines are looked up one by one instead of comparing the whole list, because findings
        // such as the free disk space depend on the machine.
        for (const QString& expected :
             {"ошибка: Rules.txt" + fifo, "ошибка: Journal_3.txt" + fifo,
              "ошибка: Tavolin_01.accounts" + fifo, "ошибка: Tavolin_01.ports" + fifo,
              "ошибка: Tavolin_mqtt.ini: публикация в MQTT выключена" + fifo,
              QStringLiteral("ошибка: ObjectsConfig.dat: не читается: это символьное "
                             "устройство, а не обычный файл: пропущен"),
              QStringLiteral("ошибка: Tavolin_01.cfg: не читается: это каталог, а не обычный "
                             "файл: пропущен"),
              QStringLiteral("ошибка: Tavolin_modbus.ini: сервер Modbus выключен: порт сервера "
                             "Modbus должен быть числом 1 - 65535 (modbus/port = \"70000\")"),
              QStringLiteral("ошибка: Tavolin_modbus.ini: сервер Modbus выключен: allow: "
                             "\"everyone\" не IP-адрес и не сеть вида адрес/длина префикса"),
              QStringLiteral("предупреждение: Tavolin_link.ini: warnFailurePercent должен быть "
                             "числом больше 0 и не больше 100 (\"nan\"), warnMinRequests - "
                             "целым не меньше 1 (\"20\"): действуют значения по умолчанию "
                             "(10 %, 20 запросов)")}) {
            QVERIFY2(lines.contains(expected), qPrintable(lines.join(u'\n')));
        }

        // A regular file far larger than any station file is not read into memory.
        QVERIFY(QFile::remove(dir.filePath("Rules.txt")));
        QFile rules(dir.filePath("Rules.txt"));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        // 65 MB is just over the 64 MB limit named in the finding. Setting the size gives the file
        // its length without the test writing that much data.
        QVERIFY(rules.resize(65 * 1024 * 1024));
        rules.close();
        QString error;
        const auto findings =
            station::CheckDataFolder(folder, QDateTime::currentDateTime(), &error);
        QVERIFY(findings);
        QVERIFY2(Lines(*findings).contains(
                     "ошибка: Rules.txt: не читается: больше 64 МБ - не файл станции: пропущен"),
                 qPrintable(Lines(*findings).join(u'\n')));
    }

    void modbusAndLinkSettings() {
        station::ModbusFacts ready;
        ready.bPresent = true;
        ready.strAddress = QStringLiteral("127.0.0.1:1502");
        // A working server is still mentioned, as a note with its address, while absent settings
        // give nothing at all.
        QCOMPARE(Lines(station::CheckModbus(ready)),
                 QStringList{"сведения: Tavolin_modbus.ini: сервер Modbus на 127.0.0.1:1502"});
        QVERIFY(station::CheckModbus(station::ModbusFacts{}).isEmpty());
        QVERIFY(station::CheckLink(station::LinkFacts{true, true, "5", "10"}).isEmpty());
        // Bad link settings are a warning and not an error, because default values take their
        // place.
        QCOMPARE(
            station::CheckLink(station::LinkFacts{true, false, "0", "x"}).first().GetSeverity(),
            Severity::Warning);
        // The workstation tells the server's problems at its start itself.
        const Finding modbus(Severity::Error, station::Area::Modbus, "Tavolin_modbus.ini", "m");
        QCOMPARE(station::StartupMessage({modbus}, "/d"), QString());
    }

    void startupMessage() {
        using station::Area;
        // One finding for each way the message treats them: warnings are counted, notes dropped,
        // and errors listed unless their area is Rules or Mqtt. Of the four errors, two remain, so
        // the heading says 2. The folder finding has no file name and is listed without a prefix.
        const QList<Finding> findings{
            Finding(Severity::Warning, Area::Objects, "ObjectsConfig.dat", "w"),
            Finding(Severity::Error, Area::Objects, "ObjectsConfig.dat", "partial"),
            Finding(Severity::Error, Area::Rules, "Rules.txt", "строка 2 не читается: x"),
            Finding(Severity::Error, Area::Mqtt, "Tavolin_mqtt.ini", "m"),
            Finding(Severity::Error, Area::Folder, {}, "folder"),
            Finding(Severity::Note, Area::Folder, {}, "n"),
        };
        QCOMPARE(station::StartupMessage(findings, "/d"),
                 QStringLiteral("Проверка каталога данных /d нашла ошибки (2):\n"
                                "- ObjectsConfig.dat: partial\n"
                                "- folder\n"
                                "Предупреждений: 1.\n"
                                "Подробно: tavolin-cli --dir /d check"));
        // What the loads or the broker settings tell themselves makes no window of its own.
        QCOMPARE(station::StartupMessage(findings.mid(2, 2) + findings.mid(0, 1), "/d"), QString());
    }

    // The start-up's one window names the objects file's damage; loading the file then does
    // not tell it again in a box of its own, until the file changes.
    void damageToldOnce() {
        QTemporaryDir dir;
        const QString path = dir.filePath("ObjectsConfig.dat");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One whole record and 5 stray bytes: the check must report a remainder of 5, and loading
        // must still deliver the one object.
        file.write(Record(1, 1, 1, "A") + QByteArray(5, '\0'));
        file.close();
        QString error;
        const auto findings = station::CheckDataFolder(dir.path(), QDateTime::currentDateTime(),
                                                       &error, station::LogScan::SizesOnly);
        QVERIFY(findings);
        QVERIFY(
            station::StartupMessage(*findings, dir.path()).contains("неполной записью (5 байт"));
        // Must come after the last write and before the load, as the note holds for the file in
        // its present state.
        objects_file::NoteDamageReported(path);
        MessageCollector messages;
        QList<ObservationObject> objects;
        int maxId = 0;
        QVERIFY(objects_file::Load(path, objects, maxId));
        QCOMPARE(objects.size(), 1);
        QCOMPARE(messages.Texts(), QStringList());
        // Three more bytes leave the record intact and make the remainder 8. The file has now
        // changed, so the earlier note no longer applies and loading reports the damage itself.
        // The first load added no message, so the count of 1 belongs to this second one.
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(3, '\0'));
        file.close();
        objects.clear();
        QVERIFY(objects_file::Load(path, objects, maxId));
        QCOMPARE(messages.Texts().size(), 1);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestStationCheck)
#include "test_station_check.moc"
