#pragma once

// What the fuzz targets share: a property check that aborts, quiet operator messages and
// scratch files for the readers that take a path.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Prints the property and the detail, then aborts: libFuzzer keeps the input as a crash, the
// corpus replay fails.
[[noreturn]] void Fail(const char* property, const QString& detail);

// The messages the readers show the operator would flood the output: they are dropped.
void Quiet();

// A new empty folder for one input, the previous input's one removed. QSettings caches a
// file's contents by its path and modification time, so every input gets paths of its own.
QString FreshFolder();

// Writes the bytes to path; aborts when it cannot (the fuzzer would test nothing).
void WriteFile(const QString& path, const QByteArray& bytes);

inline QByteArray Bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut into parts at each separator (a line of its own, "\n--\n"), at most maxParts:
// one input carries several files or values.
QList<QByteArray> SplitParts(const QByteArray& input, int maxParts);

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)           \
    do {                                        \
        if (!(condition)) {                     \
            ::fuzz::Fail(#condition, (detail)); \
        }                                       \
    } while (0)
