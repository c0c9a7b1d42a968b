// The one key reader. A key code is a signed 16-bit number: an ordinary key gives its
// character code (1 to 255), an extended key (0 then a scan code) its scan code negated.
#pragma once

#include <cstdint>

inline constexpr int16_t KeyBackspace = 8;
inline constexpr int16_t KeyEnter = 13;
inline constexpr int16_t KeyCtrlZ = 26;
inline constexpr int16_t KeyEsc = 27;
inline constexpr int16_t KeyF10 = -68;
inline constexpr int16_t KeyHome = -71;
inline constexpr int16_t KeyUp = -72;
inline constexpr int16_t KeyLeft = -75;
inline constexpr int16_t KeyRight = -77;
inline constexpr int16_t KeyEnd = -79;
inline constexpr int16_t KeyDown = -80;
inline constexpr int16_t KeyDel = -83;

inline constexpr bool IsPrintableKey(int16_t key) { return key >= 32 && key <= 255; }

// Waits for a key, giving time back to the other tasks on every poll that finds none.
int16_t ReadKeyCode();
