#include "OrvanePlatform/Input/X11KeyCodes.h"

#include <array>
#include <utility>

namespace orvane {
namespace {

struct Entry {
  std::uint8_t x11;
  std::uint16_t mac;
};

// X keycode = evdev code + 8. macOS codes are the US ANSI positions.
constexpr Entry kTable[] = {
    // Letters.
    {38, 0},   {56, 11},  {54, 8},   {40, 2},   {26, 14},  {41, 3},   {42, 5},   {43, 4},   {31, 34},
    {44, 38},  {45, 40},  {46, 37},  {58, 46},  {57, 45},  {32, 31},  {33, 35},  {24, 12},  {27, 15},
    {39, 1},   {28, 17},  {30, 32},  {55, 9},   {25, 13},  {53, 7},   {29, 16},  {52, 6},
    // Digits 1…9, 0.
    {10, 18},  {11, 19},  {12, 20},  {13, 21},  {14, 23},  {15, 22},  {16, 26},  {17, 28},  {18, 25},
    {19, 29},
    // Punctuation: - = [ ] \ ; ' ` , . / and the ISO key beside left Shift.
    {20, 27},  {21, 24},  {34, 33},  {35, 30},  {51, 42},  {47, 41},  {48, 39},  {49, 50},  {59, 43},
    {60, 47},  {61, 44},  {94, 10},
    // Escape, Backspace, Tab, Return, space, Caps Lock.
    {9, 53},   {22, 51},  {23, 48},  {36, 36},  {65, 49},  {66, 57},
    // Insert (Help), Delete (forward delete), Home, End, Page Up, Page Down.
    {118, 114}, {119, 117}, {110, 115}, {115, 119}, {112, 116}, {117, 121},
    // Arrows: left, right, down, up.
    {113, 123}, {114, 124}, {116, 125}, {111, 126},
    // F1…F12.
    {67, 122}, {68, 120}, {69, 99},  {70, 118}, {71, 96},  {72, 97},  {73, 98},  {74, 100}, {75, 101},
    {76, 109}, {95, 103}, {96, 111},
    // F13…F20.
    {191, 105}, {192, 107}, {193, 113}, {194, 106}, {195, 64}, {196, 79}, {197, 80}, {198, 90},
    // Print, Scroll Lock, Pause: where macOS puts them (F13, F14, F15).
    {107, 105}, {78, 107}, {127, 113},
    // Keypad 0…9.
    {90, 82},  {87, 83},  {88, 84},  {89, 85},  {83, 86},  {84, 87},  {85, 88},  {79, 89},  {80, 91},
    {81, 92},
    // Keypad . * + - / Enter = and Num Lock (the Mac keypad's Clear).
    {91, 65},  {63, 67},  {86, 69},  {82, 78},  {106, 75}, {104, 76}, {125, 81}, {77, 71},
    // Mute, volume down, volume up.
    {121, 74}, {122, 73}, {123, 72},
    // Menu (contextual menu), JIS yen, ro (underscore), keypad comma, kana, eisu.
    {135, 110}, {132, 93}, {97, 94},  {129, 95}, {130, 104}, {131, 102},
    // Modifiers: Control L/R, Shift L/R, Alt L/R (option), Super L/R (fn).
    {37, 59},  {105, 62}, {50, 56},  {62, 60},  {64, 58},  {108, 61}, {133, 63}, {134, 63},
};

struct Tables {
  std::array<std::optional<std::uint16_t>, 256> forward{};
  std::array<std::optional<std::uint8_t>, 128> backward{};
};

constexpr Tables buildTables() {
  Tables t;
  for (const Entry& e : kTable) {
    t.forward[e.x11] = e.mac;
    if (e.mac < t.backward.size() && !t.backward[e.mac]) t.backward[e.mac] = e.x11;
  }
  return t;
}

constexpr Tables kTables = buildTables();

}  // namespace

std::optional<KeyCode> macKeyCode(std::uint8_t x11KeyCode) {
  if (auto mac = kTables.forward[x11KeyCode]) return KeyCode(*mac);
  return std::nullopt;
}

std::optional<std::uint8_t> x11KeyCode(KeyCode macCode) {
  if (macCode.rawValue >= kTables.backward.size()) return std::nullopt;
  return kTables.backward[macCode.rawValue];
}

}  // namespace orvane
