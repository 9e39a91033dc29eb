// Tavolin_link.ini: a threshold taken is one the link-quality count can reach; a file not
// taken tells both values as the file has them.
#include "app/CMainApp.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Quiet();
    const QString path =
        fuzz::FreshFolder() + QStringLiteral("/") + CMainApp::kLinkSettingsFileName;
    fuzz::WriteFile(path, fuzz::Bytes(data, size));
    CMainApp::LinkSettingsText text;
    const std::optional<LinkThreshold> threshold = CMainApp::ReadLinkSettings(path, &text);
    if (!threshold) {
        return 0;
    }
    const QString detail = text.strPercent + QStringLiteral(" / ") + text.strRequests;
    FUZZ_CHECK(std::isfinite(threshold->dFailureRate), detail);
    FUZZ_CHECK(threshold->dFailureRate > 0 && threshold->dFailureRate <= 1, detail);
    FUZZ_CHECK(threshold->nMinRequests >= 1, detail);
    return 0;
}
