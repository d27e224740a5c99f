// The page scripts of tab views, written in TypeScript (page_scripts/) and compiled into
// the executable. The page's own world gets the scripts that must replace page functions
// (media reporter, store shim); they have no road to the program. The isolated world,
// which no page script can reach, gets those that read the page and talk to the program
// (link-status bubble, context menu, the buttons of the program's own pages). New windows
// and print() are the engine's own signals; titles and addresses come from the engine.
#pragma once
#include <string>
#include <vector>

namespace zv::webviews {

std::vector<std::string> page_world_scripts();
// `password_probe_on`: with the password probe (tabs that are not private, the manager on).
std::vector<std::string> isolated_world_scripts(bool password_probe_on = false);

}  // namespace zv::webviews
