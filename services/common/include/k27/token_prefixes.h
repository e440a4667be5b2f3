// The fixed beginnings of the credentials the central service hands out. The web UI refuses an
// enrolment token without its prefix before sending it, and the kernel checks it too, so all
// three pieces read these values from here.
#pragma once

#include <string_view>

namespace k27 {

// Four letters or digits and an underscore: relay enrolment tokens and company tokens.
inline constexpr std::string_view k_enroll_token_prefix = "kelo_";
// An upper-case word and a hyphen: company invitation codes.
inline constexpr std::string_view k_invite_code_prefix = "KELO-";

}  // namespace k27
