#include "platform/KeyStore.h"

#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr const char* kFormat = "tavolin-key-store";
constexpr int kVersion = 1;

QStringList PathParts(const QString& path) {
    return path.split(QChar('\\'), Qt::SkipEmptyParts);
}

QJsonObject ToJson(const KeyNode& node) {
    QJsonArray values;
    for (const KeyValue& value : node.values) {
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
    if (!node.strName.isEmpty()) {
        object.insert(QStringLiteral("name"), node.strName);
    }
    return object;
}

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
        if (!item.isObject() || !FromJson(item.toObject(), subkey) || subkey.strName.isEmpty()) {
            return false;
        }
        node.subkeys.push_back(std::move(subkey));
    }
    return true;
}

QString Reason(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Holds an exclusive flock on a lock file beside the store for its lifetime. The store file
// itself cannot carry the lock: it is replaced by rename on every write.
class StoreLock {
public:
    explicit StoreLock(const QString& storePath) {
        const QByteArray name = QFile::encodeName(storePath + QStringLiteral(".lock"));
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            return;
        }
        int rc;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StoreLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

bool SameKeyName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const KeyNode* KeyNode::Find(const QString& path) const {
    const KeyNode* node = this;
    for (const QString& part : PathParts(path)) {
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
    return const_cast<KeyNode*>(std::as_const(*this).Find(path));
}

KeyNode& KeyNode::Create(const QString& path) {
    KeyNode* node = this;
    for (const QString& part : PathParts(path)) {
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

bool KeyNode::RemoveSubkey(const QString& name) {
    auto it = std::find_if(subkeys.begin(), subkeys.end(),
                           [&](const KeyNode& k) { return SameKeyName(k.strName, name); });
    if (it == subkeys.end()) {
        return false;
    }
    subkeys.erase(it);
    return true;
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
        it->type = type;
        it->data = data;
    }
}

bool KeyStore::Exists() const {
    return QFileInfo::exists(m_strFilePath);
}

std::optional<KeyNode> KeyStore::Read(QString* errorText) const {
    KeyNode root;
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
    StoreLock lock(m_strFilePath);
    if (!lock.IsHeld()) {
        if (errorText) {
            *errorText = Reason(QStringLiteral("cannot lock ") + m_strFilePath);
        }
        return false;
    }
    std::optional<KeyNode> root = Read(errorText);
    if (!root) {
        return false;
    }
    if (!change(*root)) {
        return true;
    }
    const QJsonObject top{{QStringLiteral("format"), QLatin1String(kFormat)},
                          {QStringLiteral("version"), kVersion},
                          {QStringLiteral("root"), ToJson(*root)}};
    return WriteFileAtomically(m_strFilePath, QJsonDocument(top).toJson(QJsonDocument::Indented),
                               0600, errorText);
}

}  // namespace platform
