#include "data/ObservationObject.h"

#include "platform/TextCodec.h"

#include <cstring>

namespace {

void PutInt32(std::uint8_t* at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

std::int32_t GetInt32(const std::uint8_t* at) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= std::uint32_t(at[i]) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

constexpr int kPortOffset = 0;
constexpr int kAddressOffset = 4;
constexpr int kIdOffset = 8;
constexpr int kNameOffset = 12;
constexpr int kEventCountOffset = 44;

}  // namespace

QString ObservationObject::Name() const {
    return platform::DecodeCp1251(QByteArrayView(szName, qstrnlen(szName, sizeof szName)));
}

std::optional<QString> ObjectNameProblem(const QString& name) {
    if (platform::HasControlCharacter(name)) {
        return QStringLiteral(
            "Название объекта не может содержать управляющие символы (перевод строки, "
            "табуляцию и т.п.) !");
    }
    if (std::optional<QString> problem =
            platform::Cp1251FieldProblem(name, ObservationObject::kMaxNameBytes)) {
        return QStringLiteral("Название объекта: %1").arg(*problem);
    }
    return std::nullopt;
}

std::optional<QString> ObservationObject::SetName(const QString& name) {
    if (std::optional<QString> problem = ObjectNameProblem(name)) {
        return problem;
    }
    const QByteArray bytes = *platform::EncodeCp1251(name);
    std::memset(szName, 0, sizeof szName);
    std::memcpy(szName, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return std::nullopt;
}

ObjectRecordBytes EncodeObjectRecord(const ObservationObject& object) {
    ObjectRecordBytes bytes{};
    PutInt32(&bytes[kPortOffset], object.nPort);
    PutInt32(&bytes[kAddressOffset], object.nAddress);
    PutInt32(&bytes[kIdOffset], object.nId);
    const std::size_t nameLength = qstrnlen(object.szName, ObservationObject::kMaxNameBytes);
    std::memcpy(&bytes[kNameOffset], object.szName, nameLength);
    bytes[kEventCountOffset] = static_cast<std::uint8_t>(object.wEventCount & 0xFF);
    bytes[kEventCountOffset + 1] = static_cast<std::uint8_t>(object.wEventCount >> 8);
    return bytes;
}

ObservationObject DecodeObjectRecord(const ObjectRecordBytes& bytes) {
    ObservationObject object;
    object.nPort = GetInt32(&bytes[kPortOffset]);
    object.nAddress = GetInt32(&bytes[kAddressOffset]);
    object.nId = GetInt32(&bytes[kIdOffset]);
    // Only the bytes up to the first NUL count; a name filling all 28 bytes is cut to 27.
    const auto* name = reinterpret_cast<const char*>(&bytes[kNameOffset]);
    std::memcpy(object.szName, name, qstrnlen(name, ObservationObject::kMaxNameBytes));
    object.wEventCount =
        static_cast<std::uint16_t>(bytes[kEventCountOffset] | (bytes[kEventCountOffset + 1] << 8));
    return object;
}
