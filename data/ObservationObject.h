#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// One protection unit as the operator knows it. The fields are those of the 48-byte record of
// ObjectsConfig.dat; the file codec below writes them little-endian whatever the host.
struct ObservationObject {
    static constexpr int kRecordSize = 48;
    // Name bytes (Windows-1251) without the terminating NUL.
    static constexpr int kMaxNameBytes = 27;

    std::int32_t nPort = 0;
    std::int32_t nAddress = 0;
    std::int32_t nId = 0;
    char szName[kMaxNameBytes + 1] = {};
    std::int32_t bObserved = 0;
    std::uint16_t wEventCount = 0;
    std::uint16_t wReserved = 0;

    QString Name() const;
    // Stores the name when it fits the field and the code page; otherwise leaves the record
    // as it was and returns the reason, ready to show the operator.
    std::optional<QString> SetName(const QString& name);
};
static_assert(sizeof(ObservationObject) == ObservationObject::kRecordSize);

// Why a name cannot be an object's name, or nullopt when it can.
std::optional<QString> ObjectNameProblem(const QString& name);

using ObjectRecordBytes = std::array<std::uint8_t, ObservationObject::kRecordSize>;

// The record as stored: reserved bytes and the filler after the name's NUL are zero.
ObjectRecordBytes EncodeObjectRecord(const ObservationObject& object);
// The stored record back; bObserved is 0 (it is not kept in the file).
ObservationObject DecodeObjectRecord(const ObjectRecordBytes& bytes);
