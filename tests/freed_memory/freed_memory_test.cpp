// A program of its own: it replaces the global free and operator delete, so that every heap block
// is searched for a secret when it is released. Blocks are zeroed as they go, so nothing found
// can be a leftover of an earlier block.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "encryption.h"
#include "rtf_parser.h"
#include "support/hex.h"
#include "support/utf.h"

#define QM_SECRET "Qv7#kT9!mW2$-replacement text of sixty-four characters, \u00e9 too."

#if defined(__SANITIZE_ADDRESS__)
#define QM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_UNDER_ASAN 1
#endif
#endif
#ifdef QM_UNDER_ASAN
#define QM_REPLACE_FREE 0  // the sanitizer owns the allocator
#else
#define QM_REPLACE_FREE 1
#endif

namespace {

constexpr char kSecret[] = QM_SECRET;
constexpr char16_t kSecret16[] = u"" QM_SECRET;
constexpr char32_t kSecret32[] = U"" QM_SECRET;
constexpr std::size_t kPrefix = 12;  // every growth step of a string holds this many characters

struct Pattern {
    const void* bytes;
    std::size_t size;
};
// Static: nothing on the free path may allocate.
const Pattern kPatterns[] = {{kSecret, kPrefix}, {kSecret16, kPrefix * 2}, {kSecret32, kPrefix * 4}};

std::atomic<bool> g_armed{false};
std::atomic<int> g_found{0};

[[maybe_unused]] void inspect(void* block) {
    std::size_t size = malloc_usable_size(block);
    if (g_armed.load()) {
        for (const auto& pattern : kPatterns)
            if (memmem(block, size, pattern.bytes, pattern.size)) g_found.fetch_add(1);
    }
    explicit_bzero(block, size);
}

// How many freed blocks held the secret while `run` ran.
template <typename Run>
int freed_copies(Run&& run) {
    g_found = 0;
    g_armed = true;
    run();
    g_armed = false;
    return g_found.load();
}

template <typename Text>
void wipe(Text& text) {
    qm::secure_zero(text.data(), text.capacity() * sizeof(typename Text::value_type));
}

class FreedMemory : public testing::Test {
protected:
    void SetUp() override {
        if (!QM_REPLACE_FREE) GTEST_SKIP() << "the allocator belongs to the sanitizer";
    }
};

TEST_F(FreedMemory, AnUnwipedCopyIsFound) {
    EXPECT_GT(freed_copies([] { std::string copy(kSecret); }), 0);
    EXPECT_GT(freed_copies([] { std::u32string copy(kSecret32); }), 0);
}

TEST_F(FreedMemory, DecryptingLeavesNoCopy) {
    auto blob = qm::encrypt_with_user_key(kSecret, "user-1");
    ASSERT_TRUE(blob.ok());
    bool same = false;
    int copies = freed_copies([&] {
        auto plain = qm::decrypt_with_user_key(*blob, "user-1");
        same = plain.ok() && plain->str() == kSecret;
    });
    EXPECT_TRUE(same);
    EXPECT_EQ(copies, 0);
}

TEST_F(FreedMemory, ConversionsLeaveNoGrowthBuffers) {
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"utf8_to_utf32", [] { auto out = qm::utf8_to_utf32(kSecret); wipe(out); }},
        {"utf32_to_utf8", [] { auto out = qm::utf32_to_utf8(kSecret32); wipe(out); }},
        {"utf8_to_utf16", [] { auto out = qm::utf8_to_utf16(kSecret); wipe(out); }},
        {"utf16_to_utf8", [] { auto out = qm::utf16_to_utf8(kSecret16); wipe(*out); }},
    };
    for (const auto& c : cases) EXPECT_EQ(freed_copies(c.run), 0) << c.name;
}

TEST_F(FreedMemory, RichTextReductionLeavesNoCopy) {
    static constexpr char kRtf[] = "{\\rtf1\\ansi{\\fonttbl x}  " QM_SECRET "  \\par\n  second line }";
    bool reduced = false;
    int copies = freed_copies([&] {
        std::string plain = qm::rtf_to_plain_text(kRtf);
        reduced = plain.find(kSecret) != std::string::npos;
        wipe(plain);
    });
    EXPECT_TRUE(reduced);
    EXPECT_EQ(copies, 0);
}

}  // namespace

#if QM_REPLACE_FREE
extern "C" void __libc_free(void* block);

extern "C" void free(void* block) noexcept {
    if (block) inspect(block);
    __libc_free(block);
}

void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
#endif
