#include "app/AccountImport.h"

#include "app/UserAccount.h"
#include "platform/KeyStore.h"
#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <algorithm>

namespace account_import {
namespace {

const QStringList kAccountKeys{
    QStringLiteral("HKEY_LOCAL_MACHINE\\") + accounts::kUsersKey,
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\HOLTVEN\\Tavolin_01\\USERS"),
};

enum class Dialect { Regedit4, Regedit5 };

QString DecodeFile(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
        bytes.startsWith("\xEF\xBB\xBF")) {
        auto encoding = QStringConverter::encodingForData(bytes);
        QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
        return decoder.decode(bytes);
    }
    // regedit writes REGEDIT4 in the code page, but an export edited or re-saved elsewhere
    // is often UTF-8 without a mark: read as the code page, "Петр" would become "РџРµС‚СЂ"
    // and could never log in.
    if (platform::IsMultiByteUtf8(bytes)) {
        return QString::fromUtf8(bytes);
    }
    return platform::DecodeCp1251(bytes);
}

// KOI8-R keeps Cyrillic letters where Windows-1251 has them but swaps the cases, so a name
// written in it reads as one word starting in lower case and going on in upper case
// ("Иванов" as "йЧБОПЧ"), which no name is.
bool LooksLikeKoi8(const QString& name) {
    const auto cyrillic = [](QChar c) {
        return (c.unicode() >= 0x0410 && c.unicode() <= 0x044F) || c.unicode() == 0x0401 ||
               c.unicode() == 0x0451;
    };
    for (qsizetype i = 0; i < name.size();) {
        if (!cyrillic(name[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < name.size() && cyrillic(name[end])) {
            ++end;
        }
        const bool swapped = end - i >= 2 && name[i].isLower() &&
                             std::all_of(name.begin() + i + 1, name.begin() + end,
                                         [](QChar c) { return c.isUpper(); });
        if (swapped) {
            return true;
        }
        i = end;
    }
    return false;
}

// Logical lines: a line ending in a backslash goes on in the next one (hex values).
QList<QPair<int, QString>> LogicalLines(const QString& text) {
    QList<QPair<int, QString>> lines;
    const QStringList physical = text.split(QChar('\n'));
    QString pending;
    int start = 0;
    for (int i = 0; i < physical.size(); ++i) {
        QString line = physical[i];
        if (line.endsWith(QChar('\r'))) {
            line.chop(1);
        }
        if (pending.isEmpty()) {
            start = i + 1;
            pending = line;
        } else {
            pending += line.trimmed();
        }
        if (pending.trimmed().endsWith(QChar('\\')) && !pending.trimmed().startsWith(QChar('['))) {
            pending = pending.trimmed();
            pending.chop(1);
            continue;
        }
        lines.append({start, pending});
        pending.clear();
    }
    if (!pending.isEmpty()) {
        lines.append({start, pending});
    }
    return lines;
}

// A quoted string with \\ and \" escapes starting at pos; pos ends after the closing quote.
std::optional<QString> QuotedString(const QString& line, qsizetype& pos) {
    if (pos >= line.size() || line[pos] != QChar('"')) {
        return std::nullopt;
    }
    QString text;
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line[pos];
        if (c == QChar('"')) {
            ++pos;
            return text;
        }
        if (c == QChar('\\') && pos + 1 < line.size()) {
            text += line[++pos];
        } else {
            text += c;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> HexBytes(const QString& text) {
    QByteArray bytes;
    for (const QString& part : text.split(QChar(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = part.trimmed().toUInt(&ok, 16);
        if (!ok || value > 0xFF) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

QString WithoutTrailingNuls(QString text) {
    while (text.endsWith(QChar(0))) {
        text.chop(1);
    }
    return text;
}

// The text of a value's data: quoted strings, string-typed or binary hex, dwords.
std::optional<QString> ValueText(const QString& data, Dialect dialect) {
    qsizetype pos = 0;
    if (data.startsWith(QChar('"'))) {
        std::optional<QString> text = QuotedString(data, pos);
        return text && data.mid(pos).trimmed().isEmpty() ? text : std::nullopt;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        bool ok = false;
        const uint value = data.mid(6).trimmed().toUInt(&ok, 16);
        return ok ? std::optional<QString>(QString::number(value)) : std::nullopt;
    }
    const qsizetype colon = data.indexOf(QChar(':'));
    const QString type = data.left(colon).trimmed().toLower();
    if (colon < 0 || !(type == QLatin1String("hex") || type.startsWith(QLatin1String("hex(")))) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = HexBytes(data.mid(colon + 1));
    if (!bytes) {
        return std::nullopt;
    }
    // String-typed values of a version 5 export are UTF-16; everything else is the old
    // program's own bytes, Windows-1251.
    const bool utf16 = dialect == Dialect::Regedit5 &&
                       (type == QLatin1String("hex(1)") || type == QLatin1String("hex(2)"));
    if (utf16) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return WithoutTrailingNuls(decoder.decode(*bytes));
    }
    return WithoutTrailingNuls(platform::DecodeCp1251(accounts::StringFromValue(*bytes)));
}

// The account name of a key path below the users key, or nullopt for any other key.
std::optional<QString> AccountName(const QString& keyPath) {
    for (const QString& base : kAccountKeys) {
        const QString prefix = base + QChar('\\');
        if (keyPath.startsWith(prefix, Qt::CaseInsensitive)) {
            const QString rest = keyPath.mid(prefix.size());
            if (!rest.isEmpty() && !rest.contains(QChar('\\'))) {
                return rest;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QList<ExportedAccount>> ParseRegExport(const QByteArray& bytes, QString* errorText) {
    // Text without a byte-order mark holds no NUL; UTF-16 saved without its mark does.
    const bool marked = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
                        bytes.startsWith("\xEF\xBB\xBF");
    if (!marked && bytes.contains('\0')) {
        if (errorText) {
            *errorText = QStringLiteral(
                "Кодировка файла не распознана (нулевые байты без метки порядка байтов: UTF-16 "
                "без метки?). Экспортируйте ключ заново в regedit (Файл - Экспорт).");
        }
        return std::nullopt;
    }
    if (!marked && !platform::IsMultiByteUtf8(bytes) && bytes.contains('\x98')) {
        if (errorText) {
            *errorText = QStringLiteral(
                "Кодировка файла не распознана: не UTF-8 и не Windows-1251 (байт 0x98 в ней не "
                "определен). Экспортируйте ключ заново в regedit (Файл - Экспорт).");
        }
        return std::nullopt;
    }
    const QList<QPair<int, QString>> lines = LogicalLines(DecodeFile(bytes));
    qsizetype next = 0;
    while (next < lines.size() && lines[next].second.trimmed().isEmpty()) {
        ++next;
    }
    const QString header = next < lines.size() ? lines[next].second.trimmed() : QString();
    Dialect dialect;
    if (header == QLatin1String("REGEDIT4")) {
        dialect = Dialect::Regedit4;
    } else if (header == QLatin1String("Windows Registry Editor Version 5.00")) {
        dialect = Dialect::Regedit5;
    } else {
        if (errorText) {
            *errorText = QStringLiteral(
                "Файл не является экспортом реестра (REGEDIT4 или "
                "Windows Registry Editor Version 5.00)");
        }
        return std::nullopt;
    }
    QList<ExportedAccount> accounts;
    ExportedAccount* current = nullptr;
    for (++next; next < lines.size(); ++next) {
        const QString line = lines[next].second.trimmed();
        if (line.isEmpty() || line.startsWith(QChar(';'))) {
            continue;
        }
        if (line.startsWith(QChar('[')) && line.endsWith(QChar(']'))) {
            current = nullptr;
            if (std::optional<QString> name = AccountName(line.mid(1, line.size() - 2))) {
                if (!marked && LooksLikeKoi8(*name)) {
                    if (errorText) {
                        *errorText = QStringLiteral(
                                         "Кодировка файла не распознана: имя \"%1\" (строка "
                                         "%2) похоже на текст в KOI8-R, а экспорт бывает "
                                         "только в Windows-1251, UTF-8 или UTF-16. "
                                         "Экспортируйте ключ заново в regedit (Файл - "
                                         "Экспорт).")
                                         .arg(*name)
                                         .arg(lines[next].first);
                    }
                    return std::nullopt;
                }
                accounts.append({*name, std::nullopt, std::nullopt, lines[next].first});
                current = &accounts.last();
            }
            continue;
        }
        qsizetype pos = 0;
        const std::optional<QString> valueName = QuotedString(line, pos);
        if (!current || !valueName || pos >= line.size() || line[pos] != QChar('=')) {
            continue;
        }
        const std::optional<QString> text = ValueText(line.mid(pos + 1).trimmed(), dialect);
        if (valueName->compare(accounts::kPasswordValue, Qt::CaseInsensitive) == 0) {
            current->password = text;
        } else if (valueName->compare(accounts::kGroupValue, Qt::CaseInsensitive) == 0) {
            current->group = text;
        }
    }
    return accounts;
}

std::optional<Summary> ImportAccounts(const QString& storePath,
                                      const QList<ExportedAccount>& exported, QString* errorText) {
    Summary summary;
    const bool ok = platform::KeyStore(storePath).Update(
        [&](platform::KeyNode& root) {
            QList<UserAccount> accepted;
            QList<int> acceptedLines;
            for (const ExportedAccount& account : exported) {
                const auto refuse = [&](const QString& why) {
                    summary.refused.append(
                        QStringLiteral("%1 (строка %2): %3")
                            .arg(account.strName, QString::number(account.nLine), why));
                };
                if (std::optional<QString> problem = accounts::NameProblem(account.strName)) {
                    refuse(*problem);
                    continue;
                }
                const bool taken =
                    accounts::FindAccountKey(root, account.strName) ||
                    std::any_of(accepted.begin(), accepted.end(), [&](const UserAccount& a) {
                        return platform::SameKeyName(a.szName, account.strName);
                    });
                if (taken) {
                    refuse(QStringLiteral("такая учетная запись уже есть"));
                    continue;
                }
                const QString groupText = account.group.value_or(QString());
                const int group = groupText.size() == 1 ? groupText.toInt() : 0;
                if (group < 1 || group > 3) {
                    refuse(QStringLiteral("группа \"%1\" не 1, 2 или 3").arg(groupText));
                    continue;
                }
                const QString password = account.password.value_or(QString());
                QByteArray stored;
                if (password.startsWith(QLatin1String("$argon2id$"))) {
                    stored = password.toLatin1();
                } else if (!password.isEmpty()) {
                    stored = accounts::HashPassword(password);
                    if (stored.isEmpty()) {
                        refuse(QStringLiteral("не хватает памяти для защиты пароля"));
                        continue;
                    }
                }
                accepted.append({account.strName, stored, group});
                acceptedLines.append(account.nLine);
                summary.imported.append(
                    QStringLiteral("%1 (группа %2%3)")
                        .arg(account.strName, QString::number(group),
                             password.isEmpty() ? QStringLiteral(", без пароля") : QString()));
            }
            // Operators alone in an empty store could administer nothing, and no command
            // could add an administrator after them.
            if (accounts::CountAccounts(root) == 0 && !accepted.isEmpty() &&
                std::none_of(accepted.begin(), accepted.end(), [](const UserAccount& a) {
                    return accounts::IsAdministratorGroup(a.nGroup);
                })) {
                summary.imported.clear();
                for (qsizetype i = 0; i < accepted.size(); ++i) {
                    summary.refused.append(
                        QStringLiteral("%1 (строка %2): учетных записей еще нет, а среди "
                                       "переносимых нет администратора (группа 1 или 3): "
                                       "учетными записями и объектами некому было бы управлять")
                            .arg(accepted[i].szName, QString::number(acceptedLines[i])));
                }
                return false;
            }
            return accounts::StoreAccounts(root, accepted);
        },
        errorText);
    if (!ok) {
        return std::nullopt;
    }
    return summary;
}

}  // namespace account_import
