#include "platform/linux/key_map.h"

#include <array>
#include <utility>

#include "platform/keys.h"

namespace qm::platform::x11 {

namespace {
constexpr std::array<std::pair<KeySym, std::uint32_t>, 52> kNamedKeys{{
    {XK_BackSpace, kVkBack},       {XK_Tab, kVkTab},
    {XK_ISO_Left_Tab, kVkTab},     {XK_Return, kVkReturn},
    {XK_KP_Enter, kVkReturn},      {XK_Shift_L, kVkLShift},
    {XK_Shift_R, kVkRShift},       {XK_Control_L, kVkLControl},
    {XK_Control_R, kVkRControl},   {XK_Alt_L, kVkLMenu},
    {XK_Alt_R, kVkRMenu},          {XK_ISO_Level3_Shift, kVkRMenu},
    {XK_Super_L, kVkLWin},         {XK_Super_R, kVkRWin},
    {XK_Caps_Lock, kVkCapital},    {XK_Escape, kVkEscape},
    {XK_space, kVkSpace},          {XK_End, kVkEnd},
    {XK_Home, kVkHome},            {XK_Left, kVkLeft},
    {XK_Up, kVkUp},                {XK_Right, kVkRight},
    {XK_Down, kVkDown},            {XK_Delete, kVkDelete},
    {XK_KP_Multiply, kVkMultiply}, {XK_KP_Add, kVkAdd},
    {XK_KP_Separator, kVkSeparator}, {XK_KP_Subtract, kVkSubtract},
    {XK_KP_Decimal, kVkDecimal},   {XK_KP_Divide, kVkDivide},
    {XK_semicolon, kVkOem1},       {XK_equal, kVkOemPlus},
    {XK_comma, kVkOemComma},       {XK_minus, kVkOemMinus},
    {XK_period, kVkOemPeriod},     {XK_slash, kVkOem2},
    {XK_grave, kVkOem3},           {XK_bracketleft, kVkOem4},
    {XK_backslash, kVkOem5},       {XK_bracketright, kVkOem6},
    {XK_apostrophe, kVkOem7},      {XK_KP_0, kVkNumpad0},
    {XK_KP_1, kVkNumpad0 + 1},     {XK_KP_2, kVkNumpad0 + 2},
    {XK_KP_3, kVkNumpad0 + 3},     {XK_KP_4, kVkNumpad0 + 4},
    {XK_KP_5, kVkNumpad0 + 5},     {XK_KP_6, kVkNumpad0 + 6},
    {XK_KP_7, kVkNumpad0 + 7},     {XK_KP_8, kVkNumpad0 + 8},
    {XK_KP_9, kVkNumpad0 + 9},     {XK_KP_Insert, kVkNumpad0},
}};
}  // namespace

std::optional<std::uint32_t> vk_for_keysym(KeySym keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return kVkA + static_cast<std::uint32_t>(keysym - XK_a);
    if (keysym >= XK_A && keysym <= XK_Z) return kVkA + static_cast<std::uint32_t>(keysym - XK_A);
    if (keysym >= XK_0 && keysym <= XK_9) return kVk0 + static_cast<std::uint32_t>(keysym - XK_0);
    if (keysym >= XK_F1 && keysym <= XK_F12) return kVkF1 + static_cast<std::uint32_t>(keysym - XK_F1);
    for (const auto& [sym, vk] : kNamedKeys)
        if (sym == keysym) return vk;
    return std::nullopt;
}

KeySym keysym_for_vk(std::uint32_t vk) {
    // The generic modifier codes are sent as their left-hand keys.
    if (vk == kVkShift) return XK_Shift_L;
    if (vk == kVkControl) return XK_Control_L;
    if (vk == kVkMenu) return XK_Alt_L;
    if (vk >= kVkA && vk <= kVkA + 25) return XK_a + (vk - kVkA);
    if (vk >= kVk0 && vk <= kVk0 + 9) return XK_0 + (vk - kVk0);
    if (vk >= kVkF1 && vk <= kVkF1 + 11) return XK_F1 + (vk - kVkF1);
    for (const auto& [sym, code] : kNamedKeys)
        if (code == vk) return sym;
    return NoSymbol;
}

KeySym keysym_for_char(char32_t c) {
    // Latin-1 keysyms are the code points themselves; the rest live at 0x01000000 + code point.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
    if (c == U'\t') return XK_Tab;
    return static_cast<KeySym>(0x01000000 + c);
}

bool is_commit_keysym(KeySym keysym) {
    return keysym == XK_space || keysym == XK_Tab || keysym == XK_Return || keysym == XK_KP_Enter;
}

}  // namespace qm::platform::x11
