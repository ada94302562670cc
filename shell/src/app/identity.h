#pragma once
// Fixed at build time.
namespace orvane::identity {
inline constexpr const char* kProductName = "Orvane AI";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kIdentifier = "com.brindlewick.app";
inline constexpr const char* kPackageName = "orvane-ai";

inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Orvane AI";
inline constexpr int kWindowWidth = 1120;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 860;
inline constexpr int kWindowMinHeight = 620;

// The page is served from the shell's own secure scheme; this is its one origin.
inline constexpr const char* kPageScheme = "orvane";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageOrigin = "orvane://app";
inline constexpr const char* kPageEntry = "orvane://app/index.html";
}  // namespace orvane::identity
