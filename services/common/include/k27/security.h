// Request checks shared by the services: bearer tokens, Host (DNS rebinding) and Origin (CORS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k27 {

// A fresh 256-bit secret as 64 hex digits.
std::string generate_token();

// Compares in time independent of where the texts differ (and of their lengths' relation).
bool token_equals(std::string_view given, std::string_view expected);

// "Bearer <token>" → token; anything else → nothing. The scheme is matched without regard to case.
std::optional<std::string> bearer_token(std::string_view authorization);

// A browser on a rebound domain sends that domain as Host; only loopback names pass, with our port
// or with no port (the host's raw HTTP/1.0 health probe sends "127.0.0.1" alone).
bool host_allowed(std::string_view host, uint16_t port);

// The service's own page origins (http://127.0.0.1:<port> and friends) are same-origin.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed, uint16_t port);

}  // namespace k27
