// A .reg export of the old installation's accounts: any bytes are read or refused with a
// reason, and every account read names the line it came from.
#include "app/AccountImport.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::Bytes(data, size);
    QString error;
    const std::optional<QList<account_import::ExportedAccount>> accounts =
        account_import::ParseRegExport(bytes, &error);
    if (!accounts) {
        FUZZ_CHECK(!error.isEmpty(), QString());
        return 0;
    }
    // A line of UTF-16 text ends in "\n\0": counting the bytes bounds the lines either way.
    const qsizetype lines = bytes.count('\n') + 1;
    for (const account_import::ExportedAccount& account : *accounts) {
        FUZZ_CHECK(account.nLine >= 1 && account.nLine <= lines,
                   account.strName + QStringLiteral(" line ") + QString::number(account.nLine));
    }
    return 0;
}
