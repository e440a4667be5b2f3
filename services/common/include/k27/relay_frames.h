// The framing of the relay link: the one WebSocket an enrolled kernel keeps open to the central
// service, over which the central passes browsers' requests to the kernel and the kernel's
// answers back, many at once. Both ends read and write frames through these helpers.
//
// Text messages are JSON control frames, each with a `type` and the stream `id` the central
// picked for one request:
//   request  (central → kernel)  method, path, query, headers: one browser request begins
//   response (kernel → central)  status, headers: the kernel's answer begins
//   end      (either way)        no more body in this direction
//   cancel   (either way)        the browser left, or the kernel's answer broke off
// Binary messages carry body bytes: a 4-byte big-endian stream id, then at most k_chunk bytes.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "k27/json_util.h"

namespace k27::relay {

// Where the kernel opens the link, with its machine credential as bearer token.
inline constexpr const char* k_link_path = "/relay/link";
// Body bytes per data frame: small enough that one large body does not hold up the others.
inline constexpr size_t k_chunk = 64 * 1024;
// What either end accepts in one message (libsoup's default of 128 KiB is close to k_chunk).
inline constexpr guint64 k_max_message = 1 << 20;
// Seconds between pings, so that a link that died silently is noticed and reopened.
inline constexpr guint k_keepalive_sec = 15;

// Headers passed on with a request, and with an answer; every other header stays where it is.
inline constexpr const char* k_request_headers[] = {"Content-Type", "Accept", "Last-Event-ID"};
inline constexpr const char* k_response_headers[] = {"Content-Type", "Cache-Control", "Content-Disposition",
                                                     "Retry-After"};

std::string data_frame(uint32_t id, std::string_view bytes);
// The stream id and bytes of a binary message; nothing when it is too short to hold an id.
std::optional<std::pair<uint32_t, std::string_view>> read_data_frame(std::string_view frame);

// Sends a control frame, and a body as data frames; both do nothing on a link that is not open.
void send_control(SoupWebsocketConnection* link, const Json& frame);
void send_body(SoupWebsocketConnection* link, uint32_t id, std::string_view body);

// Headers of the named set as a JSON object, and back onto a message's headers.
Json pick_headers(SoupMessageHeaders* headers, const char* const* names, size_t count);
std::vector<std::pair<std::string, std::string>> header_list(const Json& headers, const char* const* names,
                                                             size_t count);

// The link's keepalive and message limit, set the same on both ends.
void tune_link(SoupWebsocketConnection* link);
// Small frames go out at once instead of waiting to be merged with the next (Nagle): an event
// must not wait for the previous one's acknowledgement.
void send_at_once(GSocket* socket);

}  // namespace k27::relay
