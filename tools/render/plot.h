// The response as a picture (cairo, PNG) and as a table (CSV), each written into the
// temporary of its output (outfile.h), which the caller opens before the measurement
// and commits after it.
#pragma once

#include "tools/render/outfile.h"
#include "tools/render/response.h"

#include <string>

namespace kvr {

// Throws EXIT_FORMAT unless the path ends in .png or .csv.
void checkResponsePath(const std::string& path);

// Writes the picture or the table, by the target's extension, into o.
void writeResponse(const Response& r, OutFile& o);

// The CSV text: a comment line, a header, one line per frequency.
std::string responseCsv(const Response& r);

}  // namespace kvr
