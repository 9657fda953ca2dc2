// gaugeview serve: the live bench, a local web server and its one page, on which both
// gauges answer controls for every input as the simulator would drive them.
#pragma once

namespace webbench {

// Runs the server with the arguments after "serve" until Ctrl-C (SIGINT) or SIGTERM.
// Returns the exit code: 0 stopped cleanly, 1 could not start, 2 usage error.
int serve_main(int argc, char** argv);

}  // namespace webbench
