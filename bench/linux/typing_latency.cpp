// How long quillmate with the linux backend takes on a real X server: from playing the committing
// key to the arrival of the last character of a 20-character replacement, beyond the 70 ms the
// engine pauses on purpose; and the delay a Space that commits nothing gains over a plain letter.
// Times are the entry application's monotonic clock against ours (the same clock), not the X
// server's millisecond timestamps. Run it inside the desktop of scripts/linux_session.sh:
//   scripts/linux_session.sh build/quillmate_linux_typing_bench

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "linux/desktop_session.h"
#include "support/temp_folder.h"

namespace {
using namespace qm::testing;

constexpr int kRuns = 200;
constexpr std::int64_t kPausesMicros = 70'000;
const std::string kReplacement = "Twenty characters ok";  // 20 characters

std::int64_t now_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void print(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    double median = values[values.size() / 2];
    double p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    std::printf("%-46s median %7.2f ms   p99 %7.2f ms   (%zu runs)\n", what, median, p99, values.size());
}

// Plays `key` once the entry holds `before`; the time until it holds `after`, in ms.
std::optional<double> time_key(EntryApp& app, Keys& keys, char key, const std::string& after) {
    std::size_t since = app.reports();
    std::int64_t start = now_micros();
    keys.tap(key, std::chrono::milliseconds(0));
    auto arrived = app.time_of_text("plain", after, since);
    if (!arrived) return std::nullopt;
    return static_cast<double>(*arrived - start) / 1000.0;
}

int fail(const char* what, EntryApp& app) {
    std::fprintf(stderr, "Error: %s; the entry holds \"%s\"\n", what, app.text("plain").c_str());
    return 1;
}

int run() {
    Keys keys;
    if (!std::getenv("QM_LINUX_SESSION") || !keys.ready() || !keys.wait_for_window_manager()) {
        std::fputs("Error: run this inside scripts/linux_session.sh\n", stderr);
        return 1;
    }
    qm::testing::TempFolder folder;
    Quillmate quillmate(folder.path(), {{"brb", kReplacement}});
    if (!quillmate.wait_until_listening(keys)) {
        std::fprintf(stderr, "Error: quillmate did not start\n%s", quillmate.log().c_str());
        return 1;
    }
    EntryApp app(folder.path());
    if (!app.focus("plain")) return fail("the entry did not take the focus", app);
    std::vector<double> commit, space, letter;
    for (int i = 0; i < kRuns; ++i) {
        if (!app.clear("plain")) return fail("the entry was not emptied", app);
        keys.type("brb", std::chrono::milliseconds(5));
        if (!app.wait_for_text("plain", "brb")) return fail("the trigger did not arrive", app);
        auto expanded = time_key(app, keys, ' ', kReplacement);
        if (!expanded || !app.wait_for_text("plain", kReplacement + " ")) return fail("no replacement", app);
        commit.push_back(*expanded - static_cast<double>(kPausesMicros) / 1000.0);
        // Nothing to commit: the Space is held, handed to the hook and sent on.
        auto plain_letter = time_key(app, keys, 'x', kReplacement + " x");
        auto plain_space = time_key(app, keys, ' ', kReplacement + " x ");
        if (!plain_space || !plain_letter) return fail("a key did not arrive", app);
        space.push_back(*plain_space);
        letter.push_back(*plain_letter);
    }
    print("commit key -> last of 20 characters (- 70 ms)", commit);
    print("Space that commits nothing", space);
    print("a letter (not held)", letter);
    std::sort(space.begin(), space.end());
    std::sort(letter.begin(), letter.end());
    std::printf("added delay of a Space that commits nothing: median %.2f ms\n",
                space[space.size() / 2] - letter[letter.size() / 2]);
    return 0;
}
}  // namespace

int main() { return run(); }
