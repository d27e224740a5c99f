// The page scripts of tab views, written in TypeScript (page_scripts/) and compiled into
// the executable. The page's own world gets the scripts that replace page functions (media
// reporter, print hook, link and popup hook, store shim); the isolated world, which no
// page script can reach, gets those that only read the page (link-status bubble). Titles
// and addresses come from the engine itself, so there is no title reporter.
#pragma once
#include <string>
#include <vector>

namespace zv::webviews {

std::vector<std::string> page_world_scripts();
std::vector<std::string> isolated_world_scripts();

}  // namespace zv::webviews
