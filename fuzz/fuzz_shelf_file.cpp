// AlarmShelves.txt: the shelves taken, written back with Format and read again at the same
// moment, are the same shelves, with no problem and none expired.
#include "alarms/ShelfFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

// 2024-06-01T12:00:00Z: a fixed "now", so that a run is repeatable.
constexpr qint64 kNowMs = 1717243200000;

QString Describe(const alarms::Shelf& shelf) {
    return QStringLiteral("%1 until %2 by %3 reason %4")
        .arg(shelf.nId)
        .arg(shelf.nUntilMs)
        .arg(shelf.strBy, shelf.strReason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const shelf_file::Parsed parsed = shelf_file::Parse(fuzz::Bytes(data, size), kNowMs);
    for (const alarms::Shelf& shelf : parsed.shelves) {
        FUZZ_CHECK(shelf.nId > 0 && shelf.nUntilMs > kNowMs, Describe(shelf));
    }
    const QByteArray written = shelf_file::Format(parsed.shelves);
    const shelf_file::Parsed again = shelf_file::Parse(written, kNowMs);
    FUZZ_CHECK(again.problems.isEmpty() && again.expired.empty(),
               again.problems.join(u'\n') + QString::fromLatin1(written.toHex()));
    FUZZ_CHECK(again.shelves.size() == parsed.shelves.size(), QString::fromLatin1(written.toHex()));
    for (std::size_t i = 0; i < parsed.shelves.size(); ++i) {
        FUZZ_CHECK(
            again.shelves[i] == parsed.shelves[i],
            Describe(parsed.shelves[i]) + QStringLiteral(" / ") + Describe(again.shelves[i]));
    }
    return 0;
}
