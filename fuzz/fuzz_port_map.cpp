// Tavolin_01.ports: the map as read, and written back as "COMn=path" lines and read again
// it is the same map without an error. No path taken holds a control character: the path
// shown is the one opened.
#include "fuzz/FuzzSupport.h"
#include "platform/PortMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString folder = fuzz::FreshFolder();
    const QString path = folder + QStringLiteral("/") + platform::PortMap::kFileName;
    fuzz::WriteFile(path, fuzz::Bytes(data, size));

    QStringList errors;
    const platform::PortMap map = platform::PortMap::FromFile(path, &errors);
    QByteArray written;
    QMap<int, QString> kept;
    for (auto it = map.Entries().begin(); it != map.Entries().end(); ++it) {
        FUZZ_CHECK(it.key() >= 1 && it.key() <= 9, QString::number(it.key()));
        const QString& device = it.value();
        for (const QChar c : device) {
            // A TAB is taken as a blank within a line, as the reader means to.
            FUZZ_CHECK((c.unicode() >= 0x20 || c == u'\t') && c.unicode() != 0x7F && c != u'#' &&
                           !c.isSurrogate(),
                       device);
        }
        FUZZ_CHECK(device.startsWith(u'/'), device);
        FUZZ_CHECK(map.DevicePath(it.key()) == device && map.Refusal(it.key()).isEmpty(), device);
        // "COMn=/dev/x /" is taken as "/dev/x ", which no line of the map can name again
        // (blanks around a path are dropped): such paths are left out of the round trip.
        if (device.back().isSpace()) {
            continue;
        }
        written += "COM" + QByteArray::number(it.key()) + '=' + device.toUtf8() + '\n';
        kept.insert(it.key(), device);
    }
    for (int port = 1; port <= 9; ++port) {
        // A port is either refused with a reason or has a device, never both or neither.
        FUZZ_CHECK(map.DevicePath(port).isEmpty() != map.Refusal(port).isEmpty(),
                   QString::number(port));
    }

    fuzz::WriteFile(path, written);
    QStringList againErrors;
    const platform::PortMap again = platform::PortMap::FromFile(path, &againErrors);
    FUZZ_CHECK(againErrors.isEmpty(), againErrors.join(u'\n'));
    FUZZ_CHECK(again.Entries() == kept, QString::fromUtf8(written) + QStringLiteral(" / ") +
                                            QStringList(again.Entries().values()).join(u'|'));
    return 0;
}
