// What POST /control/seed puts in place for a test: setup overrides, config, policy, installers,
// the models catalogue, accounts, and sessions with a history of turns and events.
#pragma once

#include "k27/json_util.h"
#include "outcome.h"

namespace k27 {

class Kernel;

// Answers {sessions, accounts} with the records made; stops at the first invalid part.
Outcome seed(Kernel& kernel, const Json& body);

}  // namespace k27
