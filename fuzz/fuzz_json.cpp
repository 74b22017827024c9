// The strict JSON reader: what it accepts re-serialises to text that reads back as the same
// value, it refuses nothing the lenient reader accepts but a repeated key, and its error texts
// do not repeat the input.
#include "harness.h"
#include "support/json.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto strict = parse_json_strict(text);
    auto lenient = parse_json(text);
    if (!strict) {
        const std::string& message = strict.error().full();
        const bool repeated_key = message.starts_with("duplicate field `");
        // A repeated key may be met before a later syntax error; the lenient reader never refuses it.
        QM_FUZZ_CHECK(!lenient.ok() || repeated_key);
        if (!repeated_key) QM_FUZZ_CHECK(!fuzz::quotes_input(message, text));
        if (!lenient) QM_FUZZ_CHECK(!fuzz::quotes_input(lenient.error().full(), text));
        return 0;
    }
    QM_FUZZ_CHECK(lenient.ok() && *lenient == *strict);

    auto again = parse_json_strict(strict->dump());
    QM_FUZZ_CHECK(again.ok() && *again == *strict);

    // The ordered form keeps the input's key order through a round trip.
    auto ordered = parse_ordered_json_strict(text);
    QM_FUZZ_CHECK(ordered.ok());
    auto ordered_again = parse_ordered_json_strict(ordered->dump());
    QM_FUZZ_CHECK(ordered_again.ok() && *ordered_again == *ordered);
    QM_FUZZ_CHECK(Json::parse(ordered->dump()) == *strict);
    return 0;
}
