// The chat screen's colours and the few style shapes built from them.
#pragma once

#include <cstdint>

#include "tui/style/style.hpp"

namespace vantler::ui::palette {

constexpr tui::Color Rgb(uint32_t rgb) {
  return tui::Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                    static_cast<uint8_t>(rgb)};
}

constexpr tui::Color kGreen = Rgb(0x10B981);        // brand, balance, good states
constexpr tui::Color kAmber = Rgb(0xF59E0B);        // quota warning, arbitrage
constexpr tui::Color kRed = Rgb(0xEF4444);          // quota nearly used up
constexpr tui::Color kGrey = Rgb(0x9CA3AF);         // secondary text
constexpr tui::Color kDimGrey = Rgb(0x6B7280);      // loading text, pure strategy
constexpr tui::Color kDarkGrey = Rgb(0x4B5563);     // trace bar's waiting text
constexpr tui::Color kStatusBg = Rgb(0x13181F);     // status bar background
constexpr tui::Color kCyan = Rgb(0x06B6D4);         // tier L2
constexpr tui::Color kPurple = Rgb(0xA855F7);       // tier L3
constexpr tui::Color kBodyText = Rgb(0xE5E7EB);     // transcript text
constexpr tui::Color kUserBg = Rgb(0x1A2029);       // user entries; rules
constexpr tui::Color kSystemBg = Rgb(0x1F1A0D);     // system entries
constexpr tui::Color kAssistantBg = Rgb(0x0D1F1A);  // assistant entries

inline tui::Style Fg(tui::ColorProfile profile, tui::Color color) {
  return tui::Style(profile).Foreground(color);
}

inline tui::Style BoldFg(tui::ColorProfile profile, tui::Color color) {
  return tui::Style(profile).Bold().Foreground(color);
}

}  // namespace vantler::ui::palette
