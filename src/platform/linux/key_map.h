#pragma once
// Virtual-key codes and X keysyms, both ways, for the keys the program reads and sends.

#include "platform/linux/xlib.h"

#include <cstdint>
#include <optional>

namespace qm::platform::x11 {

// The virtual key of a keysym (a key's unshifted one); none for keys the program has no code for.
[[nodiscard]] std::optional<std::uint32_t> vk_for_keysym(KeySym keysym);
// The keysym a virtual key is sent as; NoSymbol when there is none.
[[nodiscard]] KeySym keysym_for_vk(std::uint32_t vk);
// The keysym that types a Unicode character.
[[nodiscard]] KeySym keysym_for_char(char32_t c);
// The keys that commit a trigger: Space, Tab, Return and keypad Enter.
[[nodiscard]] bool is_commit_keysym(KeySym keysym);

}  // namespace qm::platform::x11
