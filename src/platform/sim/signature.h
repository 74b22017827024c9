#pragma once
// The simulated signature area: scripted answers per file and a record of the command each check
// would have run.

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/signature.h"

namespace qm::platform::sim {

class SimSignature final : public Signature {
public:
    // Unscripted, a file is not signed ("NotSigned") and has no signer thumbprint (no output).
    Result<ProcessOutput> authenticode_status(const std::filesystem::path& file) override;
    Result<ProcessOutput> signer_thumbprint(const std::filesystem::path& file) override;

    // Scripting: the answer for one file, or for every file without an answer of its own.
    void script(SignatureQuery query, const std::filesystem::path& file, Result<ProcessOutput> answer);
    void script_default(SignatureQuery query, Result<ProcessOutput> answer);
    // The commands the checks would have run, in call order; a path that is not valid UTF-8 is
    // refused before any command.
    [[nodiscard]] std::vector<std::vector<std::string>> commands() const;

private:
    Result<ProcessOutput> answer(SignatureQuery query, const std::filesystem::path& file);

    mutable std::mutex mutex_;
    std::map<std::pair<SignatureQuery, std::filesystem::path>, Result<ProcessOutput>> answers_;
    std::map<SignatureQuery, Result<ProcessOutput>> defaults_;
    std::vector<std::vector<std::string>> commands_;
};

}  // namespace qm::platform::sim
