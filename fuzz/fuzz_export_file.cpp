// The export-file reader: whatever it reads, it writes back in a form that reads as the same file,
// and writing that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "export_file.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = qm::read_export_file(text);
    if (!file) return 0;
    auto written = qm::write_export_file(*file);
    require(written.ok());  // the reader takes only UTF-8 strings, which the writer can always write
    auto again = qm::read_export_file(*written);
    require(again.ok() && *again == *file);
    auto rewritten = qm::write_export_file(*again);
    require(rewritten.ok() && *rewritten == *written);
    return 0;
}
