#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// A small hierarchical store of keys and values kept in one file, in place of a registry
// hive: keys hold named values and subkeys, names compare without regard to letter case
// (Cyrillic included), and every change is a locked read-modify-write that replaces the file
// atomically with an owner-only copy.
namespace platform {

enum class KeyValueType { String, Binary };

struct KeyValue {
    QString strName;
    KeyValueType type = KeyValueType::String;
    // The raw bytes, as a registry value holds them: a string keeps its terminating NUL.
    QByteArray data;

    bool operator==(const KeyValue&) const = default;
};

bool SameKeyName(const QString& a, const QString& b);

class KeyNode {
public:
    QString strName;
    std::vector<KeyValue> values;
    std::vector<KeyNode> subkeys;

    // Paths are relative and separated by backslashes; empty components are ignored.
    const KeyNode* Find(const QString& path) const;
    KeyNode* Find(const QString& path);
    // Finds the key, creating what is missing on the way.
    KeyNode& Create(const QString& path);

    const KeyValue* Value(const QString& name) const;
    void SetValue(const QString& name, KeyValueType type, const QByteArray& data);

    bool operator==(const KeyNode&) const = default;
};

class KeyStore {
public:
    explicit KeyStore(QString filePath) : m_strFilePath(std::move(filePath)) {}

    const QString& FilePath() const { return m_strFilePath; }
    bool Exists() const;

    // The whole tree; a missing file reads as an empty root. nullopt (and the reason) when
    // the file cannot be read or is not a store.
    std::optional<KeyNode> Read(QString* errorText = nullptr) const;

    // Holds the store's lock (an exclusive flock on "<file>.lock") while it reads the tree,
    // lets change edit it and, when change returns true, writes it back with mode 0600. A
    // file that cannot be read is never overwritten.
    bool Update(const std::function<bool(KeyNode& root)>& change, QString* errorText = nullptr);

private:
    QString m_strFilePath;
};

}  // namespace platform
