#include "platform/signature.h"

#include <fmt/format.h>

namespace qm::platform {

namespace {
// The UTF-8 length of a single-quote character at the front of text, 0 when there is none.
std::size_t quote_length(std::string_view text) {
    if (text.starts_with('\'')) return 1;
    // U+2018..U+201B are E2 80 98..9B.
    if (text.size() >= 3 && text[0] == '\xE2' && text[1] == '\x80' && text[2] >= '\x98' && text[2] <= '\x9B') return 3;
    return 0;
}
}  // namespace

std::string powershell_quote(std::string_view text) {
    std::string out = "'";
    while (!text.empty()) {
        if (std::size_t n = quote_length(text)) {
            out.append(text.substr(0, n));
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        } else {
            out.push_back(text.front());
            text.remove_prefix(1);
        }
    }
    out.push_back('\'');
    return out;
}

std::vector<std::string> authenticode_command(std::string_view path, SignatureQuery query) {
    std::string_view property = query == SignatureQuery::AuthenticodeStatus ? "Status" : "SignerCertificate.Thumbprint";
    return {"powershell", "-NoProfile", "-Command",
            fmt::format("(Get-AuthenticodeSignature {}).{}", powershell_quote(path), property)};
}

}  // namespace qm::platform
