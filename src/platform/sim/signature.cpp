/*
 * Answers the two signature queries from scripts instead of inspecting files. Both go through
 * answer, which records a command and then looks up an answer scripted for that query and exact
 * path, then a default scripted for the query, then a built-in default. The script setters and
 * commands() share one mutex with answer.
 */
#include "platform/sim/signature.h"

#include "support/utf.h"

namespace qm::platform::sim {

Result<ProcessOutput> SimSignature::authenticode_status(const std::filesystem::path& file) {
    return answer(SignatureQuery::AuthenticodeStatus, file);
}

Result<ProcessOutput> SimSignature::signer_thumbprint(const std::filesystem::path& file) {
    return answer(SignatureQuery::SignerThumbprint, file);
}

void SimSignature::script(SignatureQuery query, const std::filesystem::path& file, Result<ProcessOutput> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert_or_assign({query, file}, std::move(answer));
}

void SimSignature::script_default(SignatureQuery query, Result<ProcessOutput> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaults_.insert_or_assign(query, std::move(answer));
}

std::vector<std::vector<std::string>> SimSignature::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// A path that is not valid UTF-8 fails before the lock and is not recorded. Unscripted,
// AuthenticodeStatus reports exit 0 with "NotSigned"; a thumbprint query returns a default
// ProcessOutput.
Result<ProcessOutput> SimSignature::answer(SignatureQuery query, const std::filesystem::path& file) {
    const std::string text = file.string();
    if (!is_valid_utf8(text)) return Error("Invalid file path");
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(authenticode_command(text, query));
    if (auto it = answers_.find({query, file}); it != answers_.end()) return it->second;
    if (auto it = defaults_.find(query); it != defaults_.end()) return it->second;
    if (query == SignatureQuery::AuthenticodeStatus) return ProcessOutput{0, "NotSigned\r\n", ""};
    return ProcessOutput{};
}

}  // namespace qm::platform::sim
