// What the program does when workspaces leave this computer while it runs.
#pragma once
#include <string>
#include <string_view>

#include "commands/state_registry.h"

namespace zv::app {

// Fills the sync engine's loss hook: a running timer on a lost workspace (or one of its
// sub-workspaces) stops and keeps its time, their windows close through their own clean-up
// (torn-off windows and panels with them), the lists that show workspaces hear of it, and
// one alert says which workspaces went and, for each where the user had time of their own,
// that it stays here (left_time_text).
void connect_workspace_loss(commands::StateRegistry& states);

// "Your own time in {workspace} stays on this computer: the Timesheet and the Business
// Overview list it under "{workspace} (no longer in this workspace)"."
std::string left_time_text(std::string_view workspace);

}  // namespace zv::app
