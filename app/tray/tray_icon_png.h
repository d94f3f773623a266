#pragma once
// The tray icon's picture, held in the program's data.
namespace kvapp {
extern const unsigned char kTrayIconPng[];
extern const unsigned kTrayIconPngSize;
}  // namespace kvapp
