// zorvane-provider-fakes --data-dir DIR [--google-port N] [--microsoft-port N] [--control-port N]
// Loopback fakes of Google's and Microsoft's sign-in and calendar hosts, for tests and
// `make run`. Prints "listening google=… microsoft=… control=… token=…" once ready;
// SIGTERM, SIGINT and POST /control/shutdown end it.
#include "host.h"

int main(int argc, char** argv) {
  zv::providers::HostOptions options;
  return zv::standin::run_host_process(
      "zorvane-provider-fakes", "--data-dir DIR [--google-port N] [--microsoft-port N] [--control-port N]", argc, argv,
      options.data_dir,
      {{"--google-port", &options.google_port},
       {"--microsoft-port", &options.microsoft_port},
       {"--control-port", &options.control_port}},
      [&] { return zv::providers::ProviderFakes::start(options); });
}
