// The legacy config reader: a config it reads is written back by config_to_json to text that
// reads as the same config, and its error texts do not repeat a replacement or the input.
#include "config.h"
#include "harness.h"
#include "support/json.h"

using namespace qm;

namespace {

bool same(const Config& a, const Config& b) {
    if (a.version != b.version || a.enabled != b.enabled || a.show_popup != b.show_popup) return false;
    if (a.mappings.size() != b.mappings.size()) return false;
    for (std::size_t i = 0; i < a.mappings.size(); ++i) {
        const Mapping &x = a.mappings[i], &y = b.mappings[i];
        if (x.trigger != y.trigger || x.replacement != y.replacement || x.is_sensitive != y.is_sensitive) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto config = parse_legacy_config(text);
    if (!config) {
        const std::string& message = config.error().full();
        // A repeated key and an out-of-range version are named in the text; nothing else is.
        if (!message.starts_with("duplicate field `") && !message.starts_with("invalid value: integer `"))
            QM_FUZZ_CHECK(!fuzz::quotes_input(message, text));
        return 0;
    }
    auto again = parse_legacy_config(config_to_json(*config));
    QM_FUZZ_CHECK(again.ok() && same(*again, *config));
    return 0;
}
