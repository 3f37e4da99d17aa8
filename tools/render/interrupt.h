// The interrupt flag of korvane-render: SIGINT, SIGTERM and SIGHUP only raise it, and
// every loop that can take long (reading a pipe, waiting for a FIFO's writer, reading
// a state, rendering, measuring, waiting for the workers of a batch) polls it and
// unwinds, so that temporaries are removed before the program exits with 130.
#pragma once

namespace kvr {

// Installs the handlers without SA_RESTART, so that a blocking open or read returns
// EINTR and its caller sees the flag. SIGPIPE is ignored: a closed pipe on standard
// output becomes a write error we report, not a silent death.
void installInterruptFlag();

bool interrupted();

// Throws EXIT_INTERRUPTED when the flag is raised.
void checkInterrupt();

}  // namespace kvr
