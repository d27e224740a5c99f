// zorvane-server --data-dir DIR [--api-port N] [--identity-port N] [--control-port N] [--updates-port N]
//   [--accounting-port N]
// A loopback stand-in of the maker's server and identity service, for tests and `make run`.
// Prints "listening api=… identity=… control=… storage=… updates=… accounting=… token=…" once ready; SIGTERM, SIGINT and
// POST /control/shutdown end it.
#include "core/standin.h"

int main(int argc, char** argv) {
  zv::standin::StandInOptions options;
  return zv::standin::run_host_process(
      "zorvane-server", "--data-dir DIR [--api-port N] [--identity-port N] [--control-port N] [--updates-port N] [--accounting-port N]", argc,
      argv, options.data_dir,
      {{"--api-port", &options.api_port},
       {"--identity-port", &options.identity_port},
       {"--control-port", &options.control_port},
       {"--updates-port", &options.updates_port},
       {"--accounting-port", &options.accounting_port}},
      [&] { return zv::standin::StandIn::start(options); });
}
