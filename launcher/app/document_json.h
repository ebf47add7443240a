#pragma once

#include <simdjson.h>

#include <cstddef>

#include "launcher/app/json.h"
#include "launcher/app/strict_json.h"

namespace launcher {

// The Json value parse_json_text makes of one element of a document simdjson
// has read; members given twice are added to parsed. depth: how many objects
// and arrays hold the element.
Json document_json(simdjson::dom::element element, std::size_t depth, ParsedJson& parsed);

}  // namespace launcher
