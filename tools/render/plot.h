// The response as a picture (cairo, PNG) and as a table (CSV), each written through a
// temporary beside its target.
#pragma once

#include "tools/render/response.h"

#include <string>

namespace kvr {

// Throws EXIT_FORMAT unless the path ends in .png or .csv.
void checkResponsePath(const std::string& path);

// Writes OUT.png or OUT.csv by the extension.
void writeResponse(const Response& r, const std::string& path);

// The CSV text: a comment line, a header, one line per frequency.
std::string responseCsv(const Response& r);

}  // namespace kvr
