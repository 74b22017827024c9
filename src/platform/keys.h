/*
 * Gathers the numeric values of desktop key codes, keyboard messages, hook and input flags, window
 * styles, system metrics and window-placement flags that the logic compares against or builds
 * requests from. Ranges are given as a base plus an offset, so a key is found by arithmetic rather
 * than by a table.
 */
#pragma once
// Numeric constants of the desktop API that the logic depends on, from their documented values.

#include <cstdint>

namespace qm::platform {

// Registry access and value types are in registry.h.

// Virtual-key codes.
inline constexpr std::uint32_t kVkBack = 0x08;
inline constexpr std::uint32_t kVkTab = 0x09;
inline constexpr std::uint32_t kVkReturn = 0x0D;
inline constexpr std::uint32_t kVkShift = 0x10;
inline constexpr std::uint32_t kVkControl = 0x11;
inline constexpr std::uint32_t kVkMenu = 0x12;  // Alt
inline constexpr std::uint32_t kVkCapital = 0x14;
inline constexpr std::uint32_t kVkEscape = 0x1B;
inline constexpr std::uint32_t kVkSpace = 0x20;
inline constexpr std::uint32_t kVkEnd = 0x23;
inline constexpr std::uint32_t kVkHome = 0x24;
inline constexpr std::uint32_t kVkLeft = 0x25;
inline constexpr std::uint32_t kVkUp = 0x26;
inline constexpr std::uint32_t kVkRight = 0x27;
inline constexpr std::uint32_t kVkDown = 0x28;
inline constexpr std::uint32_t kVkDelete = 0x2E;
// Digits are contiguous, so kVk0 + n is digit n: '7' is 0x37.
inline constexpr std::uint32_t kVk0 = 0x30;  // '0'…'9' are 0x30…0x39
// Letters use their upper-case character codes: kVkA + 25 is 0x5A, 'Z'.
inline constexpr std::uint32_t kVkA = 0x41;  // 'A'…'Z' are 0x41…0x5A
inline constexpr std::uint32_t kVkLWin = 0x5B;
inline constexpr std::uint32_t kVkRWin = 0x5C;
// Numpad 7 is 0x60 + 7 = 0x67.
inline constexpr std::uint32_t kVkNumpad0 = 0x60;  // …kVkNumpad0 + 9
inline constexpr std::uint32_t kVkMultiply = 0x6A;
inline constexpr std::uint32_t kVkAdd = 0x6B;
inline constexpr std::uint32_t kVkSeparator = 0x6C;
inline constexpr std::uint32_t kVkSubtract = 0x6D;
inline constexpr std::uint32_t kVkDecimal = 0x6E;
inline constexpr std::uint32_t kVkDivide = 0x6F;
// F5 is 0x70 + 4 = 0x74.
inline constexpr std::uint32_t kVkF1 = 0x70;  // …kVkF1 + 11 is F12
// kVkShift, kVkControl and kVkMenu are the side-neutral codes; these are the side-specific ones,
// so a test for a modifier may have to accept both forms.
inline constexpr std::uint32_t kVkLShift = 0xA0;
inline constexpr std::uint32_t kVkRShift = 0xA1;
inline constexpr std::uint32_t kVkLControl = 0xA2;
inline constexpr std::uint32_t kVkRControl = 0xA3;
inline constexpr std::uint32_t kVkLMenu = 0xA4;
inline constexpr std::uint32_t kVkRMenu = 0xA5;
inline constexpr std::uint32_t kVkOem1 = 0xBA;       // ; :
inline constexpr std::uint32_t kVkOemPlus = 0xBB;    // = +
inline constexpr std::uint32_t kVkOemComma = 0xBC;   // , <
inline constexpr std::uint32_t kVkOemMinus = 0xBD;   // - _
inline constexpr std::uint32_t kVkOemPeriod = 0xBE;  // . >
inline constexpr std::uint32_t kVkOem2 = 0xBF;       // / ?
inline constexpr std::uint32_t kVkOem3 = 0xC0;       // ` ~
inline constexpr std::uint32_t kVkOem4 = 0xDB;       // [ {
inline constexpr std::uint32_t kVkOem5 = 0xDC;       // \ |
inline constexpr std::uint32_t kVkOem6 = 0xDD;       // ] }
inline constexpr std::uint32_t kVkOem7 = 0xDE;       // ' "
inline constexpr std::uint32_t kVkPacket = 0xE7;     // what a hook sees for Unicode input

// Keyboard messages.
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
// The system pair arrives while Alt is held, so code that acts on a key press has to test
// kWmSysKeyDown as well as kWmKeyDown.
inline constexpr std::uint32_t kWmSysKeyDown = 0x0104;
inline constexpr std::uint32_t kWmSysKeyUp = 0x0105;

// Low-level keyboard hook.
inline constexpr int kWhKeyboardLl = 13;
// A hook acts only when its code equals kHcAction; other codes go straight on to call_next_hook.
inline constexpr int kHcAction = 0;
// Bits of KeyEvent::flags tested with &; kLlkhfUp is set on release and kLlkhfInjected on input
// synthesised through send_input.
inline constexpr std::uint32_t kLlkhfExtended = 0x01;
inline constexpr std::uint32_t kLlkhfInjected = 0x10;
inline constexpr std::uint32_t kLlkhfAltDown = 0x20;
inline constexpr std::uint32_t kLlkhfUp = 0x80;

// Synthesised keyboard input (KEYBDINPUT flags).
inline constexpr std::uint32_t kKeyEventExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyEventUnicode = 0x0004;
inline constexpr std::uint32_t kKeyEventScanCode = 0x0008;

// Window long indices and style bits.
inline constexpr int kGwlStyle = -16;
inline constexpr int kGwlExStyle = -20;
inline constexpr std::uint32_t kEsPassword = 0x0020;
inline constexpr std::uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsPopup = 0x80000000;

// System metrics.
inline constexpr int kSmCxScreen = 0;
inline constexpr int kSmCyScreen = 1;

// ---- Popup windows ----

// Window messages.
inline constexpr std::uint32_t kWmNull = 0x0000;
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmEndSession = 0x0016;  // wparam non-zero: the session is ending
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmMouseLeave = 0x02A3;

// Class styles.
inline constexpr std::uint32_t kCsVRedraw = 0x0001;
inline constexpr std::uint32_t kCsHRedraw = 0x0002;

// Extended window styles.
inline constexpr std::uint32_t kWsExTopmost = 0x00000008;
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080;
inline constexpr std::uint32_t kWsExLayered = 0x00080000;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000;

// ShowWindow commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShow = 5;
// Unlike kSwShow, kSwShowNa shows the window without activating it.
inline constexpr int kSwShowNa = 8;

// SetWindowPos flags.
inline constexpr std::uint32_t kSwpNoSize = 0x0001;
inline constexpr std::uint32_t kSwpNoMove = 0x0002;
inline constexpr std::uint32_t kSwpNoZOrder = 0x0004;
inline constexpr std::uint32_t kSwpNoActivate = 0x0010;

}  // namespace qm::platform
