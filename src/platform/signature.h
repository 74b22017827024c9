#pragma once
// Signature: Authenticode status and signer thumbprint of a file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "support/result.h"

namespace qm::platform {

enum class SignatureQuery { AuthenticodeStatus, SignerThumbprint };

// Each check answers with the captured output of the program that made it, so that the caller
// judges the exit code and the text itself. A check that cannot be run at all is an error.
class Signature {
public:
    virtual ~Signature() = default;
    // Exit code 0 and "Valid" (white space around it allowed) for a valid signature.
    virtual Result<ProcessOutput> authenticode_status(const std::filesystem::path& file) = 0;
    // The signer certificate's thumbprint as hexadecimal text.
    virtual Result<ProcessOutput> signer_thumbprint(const std::filesystem::path& file) = 0;
};

// PowerShell's single-quoted literal: every single-quote character doubled, the typographic
// ones (U+2018 to U+201B) too, since PowerShell reads them as quotes as well.
[[nodiscard]] std::string powershell_quote(std::string_view text);
// The PowerShell argv that asks Get-AuthenticodeSignature about the file (its path as UTF-8 text).
[[nodiscard]] std::vector<std::string> authenticode_command(std::string_view path, SignatureQuery query);

}  // namespace qm::platform
