/*
 * Keeps a tree of named keys and values in one JSON file that is read and written whole. Update
 * locks the file, has Read build the KeyNode tree through FromJson, lets the callback edit it, and
 * saves what ToJson makes of it. Read on its own takes no lock: the file is replaced by rename, so
 * it finds either the old or the new content.
 */
#include "platform/KeyStore.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace platform {
namespace {

// Update writes this mark and the version and Read demands both, so changing either one makes
// existing files unreadable.
constexpr const char* kFormat = "tavolin-key-store";
constexpr int kVersion = 1;

QStringList PathParts(const QString& path) {
    // Empty parts are dropped, so a leading, doubled or trailing backslash does not matter. An
    // empty path has no parts, and Find and Create then return the node they were called on.
    return path.split(QChar('\\'), Qt::SkipEmptyParts);
}

QJsonObject ToJson(const KeyNode& node) {
    QJsonArray values;
    for (const KeyValue& value : node.values) {
        // Both types are stored as hex, since a JSON string cannot carry arbitrary bytes: the
        // bytes 41 00 become "4100".
        values.append(QJsonObject{
            {QStringLiteral("name"), value.strName},
            {QStringLiteral("type"), value.type == KeyValueType::String ? QStringLiteral("string")
                                                                        : QStringLiteral("binary")},
            {QStringLiteral("hex"), QString::fromLatin1(value.data.toHex())}});
    }
    QJsonArray subkeys;
    for (const KeyNode& subkey : node.subkeys) {
        subkeys.append(ToJson(subkey));
    }
    QJsonObject object{{QStringLiteral("values"), values}, {QStringLiteral("subkeys"), subkeys}};
    // The root has no name and is written without one; FromJson reads the missing entry back as
    // empty.
    if (!node.strName.isEmpty()) {
        object.insert(QStringLiteral("name"), node.strName);
    }
    return object;
}

// Fills node as it goes, so after false it is only partly built and must be dropped. A missing
// list of values or subkeys reads as an empty one.
bool FromJson(const QJsonObject& object, KeyNode& node) {
    node.strName = object.value(QStringLiteral("name")).toString();
    for (const QJsonValue& item : object.value(QStringLiteral("values")).toArray()) {
        const QJsonObject value = item.toObject();
        const QString type = value.value(QStringLiteral("type")).toString();
        const QString hex = value.value(QStringLiteral("hex")).toString();
        if (type != QLatin1String("string") && type != QLatin1String("binary")) {
            return false;
        }
        node.values.push_back(
            {value.value(QStringLiteral("name")).toString(),
             type == QLatin1String("string") ? KeyValueType::String : KeyValueType::Binary,
             QByteArray::fromHex(hex.toLatin1())});
    }
    for (const QJsonValue& item : object.value(QStringLiteral("subkeys")).toArray()) {
        KeyNode subkey;
        // The name is tested after FromJson has filled it in. Only the root may lack one, as no
        // path could reach a nameless subkey.
        if (!item.isObject() || !FromJson(item.toObject(), subkey) || subkey.strName.isEmpty()) {
            return false;
        }
        node.subkeys.push_back(std::move(subkey));
    }
    return true;
}

}  // namespace

bool SameKeyName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const KeyNode* KeyNode::Find(const QString& path) const {
    const KeyNode* node = this;
    for (const QString& part : PathParts(path)) {
        // Names compare without regard to case, and the first match wins.
        auto it = std::find_if(node->subkeys.begin(), node->subkeys.end(),
                               [&](const KeyNode& k) { return SameKeyName(k.strName, part); });
        if (it == node->subkeys.end()) {
            return nullptr;
        }
        node = &*it;
    }
    return node;
}

KeyNode* KeyNode::Find(const QString& path) {
    // as_const picks the const overload; without it this function would call itself forever.
    return const_cast<KeyNode*>(std::as_const(*this).Find(path));
}

KeyNode& KeyNode::Create(const QString& path) {
    KeyNode* node = this;
    for (const QString& part : PathParts(path)) {
        // A part holds no backslash, so Find searches just one level. For "A\B" with only A
        // present, the first round finds A and the second adds B under it.
        KeyNode* next = node->Find(part);
        if (!next) {
            KeyNode fresh;
            fresh.strName = part;
            node->subkeys.push_back(std::move(fresh));
            next = &node->subkeys.back();
        }
        node = next;
    }
    return *node;
}

const KeyValue* KeyNode::Value(const QString& name) const {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const KeyValue& v) { return SameKeyName(v.strName, name); });
    return it == values.end() ? nullptr : &*it;
}

void KeyNode::SetValue(const QString& name, KeyValueType type, const QByteArray& data) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const KeyValue& v) { return SameKeyName(v.strName, name); });
    if (it == values.end()) {
        values.push_back({name, type, data});
    } else {
        // An existing value keeps the spelling of its name; only type and data change.
        it->type = type;
        it->data = data;
    }
}

bool KeyStore::Exists() const {
    return QFileInfo::exists(m_strFilePath);
}

std::optional<KeyNode> KeyStore::Read(QString* errorText) const {
    KeyNode root;
    // A missing file counts as an empty store, not an error, so the first Update can create it.
    if (!Exists()) {
        return root;
    }
    QFile file(m_strFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText) {
            *errorText = m_strFilePath + QStringLiteral(": ") + file.errorString();
        }
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject top = document.object();
    if (parseError.error != QJsonParseError::NoError ||
        top.value(QStringLiteral("format")).toString() != QLatin1String(kFormat) ||
        top.value(QStringLiteral("version")).toInt() != kVersion ||
        !FromJson(top.value(QStringLiteral("root")).toObject(), root)) {
        if (errorText) {
            *errorText = m_strFilePath + QStringLiteral(": not a key store of this program");
        }
        return std::nullopt;
    }
    return root;
}

bool KeyStore::Update(const std::function<bool(KeyNode& root)>& change, QString* errorText) {
    // Taken before Read and held until the write is done; otherwise a change saved by another
    // program in between would be lost.
    FileLock lock(m_strFilePath);
    if (!lock.IsHeld()) {
        if (errorText) {
            *errorText = lock.ErrorText();
        }
        return false;
    }
    std::optional<KeyNode> root = Read(errorText);
    if (!root) {
        return false;
    }
    // A callback that returns false has nothing to save: its edits are dropped, the file stays
    // untouched and the call still succeeds.
    if (!change(*root)) {
        return true;
    }
    const QJsonObject top{{QStringLiteral("format"), QLatin1String(kFormat)},
                          {QStringLiteral("version"), kVersion},
                          {QStringLiteral("root"), ToJson(*root)}};
    // Allowed here because the lock is held, so no other Update can have a copy in progress.
    RemoveStaleTemporaries(m_strFilePath);
    // Mode 0600 leaves the store readable and writable by its owner only.
    return WriteFileAtomically(m_strFilePath, QJsonDocument(top).toJson(QJsonDocument::Indented),
                               0600, errorText);
}

}  // namespace platform
