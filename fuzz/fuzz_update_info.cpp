// A stored or offered release: whatever parse_update_info accepts is written back in the stored
// form and read again unchanged, and its failure texts never quote the input.
#include "harness.h"
#include "updater/update_records.h"

using namespace qm;
using namespace qm::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto parsed = parse_update_info(text);
    if (const auto* failure = std::get_if<std::string>(&parsed)) {
        QM_FUZZ_CHECK(!fuzz::quotes_input(fuzz::without_own_names(*failure), text));
        QM_FUZZ_CHECK(!failure->empty());
        return 0;
    }
    const UpdateInfo& info = std::get<UpdateInfo>(parsed);
    const std::string written = write_update_info(info);
    auto again = parse_update_info(written);
    QM_FUZZ_CHECK(std::holds_alternative<UpdateInfo>(again));
    QM_FUZZ_CHECK(std::get<UpdateInfo>(again) == info);
    QM_FUZZ_CHECK(write_update_info(std::get<UpdateInfo>(again)) == written);
    QM_FUZZ_CHECK(written.find('\n') == std::string::npos);
    QM_FUZZ_CHECK(!describe(info).empty());
    return 0;
}
