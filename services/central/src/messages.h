// What the central tells users when something fails: a Spanish text per failure code, sent as
// the `error` of the answer (the web UI shows it verbatim), with the code beside it for programs.
#pragma once

#include <map>
#include <string>

#include "k27/exchange.h"

namespace k27 {

// The text of a code, with {name} placeholders filled from vars.
std::string central_message(const std::string& code, const std::map<std::string, std::string>& vars = {});
// {"error": text, "code": code}
HttpResponse central_error(int status, const std::string& code, const std::map<std::string, std::string>& vars = {});

// {"title": code, "detail": text}: the kernel's failure shape, for answers on a relayed path,
// which the browser reads with its kernel client.
HttpResponse relay_error(int status, const std::string& code);

}  // namespace k27
