// The builtin catalog of reviewed plugins ("kelo") and the checks of what its plugins need on
// this computer. The catalog's plugins live in one repository, fetched like any other source.
#pragma once

#include "k27/json_util.h"

namespace k27 {

// The catalog in force: the config's trusted `catalog` list when present, else the default one.
// Entries keep their `requires` list (tools to look for), which the API never shows.
Json catalog_document(const Json& config_doc);
// The entries as the API shows them.
Json catalog_public(const Json& catalog);
// Looks for each required program on PATH: `ok` with where it is, else the hint; a requirement
// this kernel cannot check is `unknown`.
Json requirement_checks(const Json& entry, const std::string& lang);

}  // namespace k27
