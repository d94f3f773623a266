#pragma once
// Defaults of the service settings that start-up writes when "UrlHost" or
// "PathMain" is empty.
namespace kvapp {

// The web service's host (pages, XML-RPC endpoint and trusted domain).
constexpr const char* kServiceHost = "www.kivoroworks.test";
constexpr const char* kDefaultPathMain = "/html/kivoro.html";
constexpr const char* kDefaultServerPort = "443";
constexpr const char* kDefaultServerUri = "/client";
// The maker's help page, opened from the tray menu.
constexpr const char* kHelpPageUrl = "https://www.kivoroworks.test/help";

}  // namespace kvapp
