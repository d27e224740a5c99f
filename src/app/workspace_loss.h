// What the program does when workspaces leave this computer while it runs.
#pragma once
#include "commands/state_registry.h"

namespace zv::app {

// Fills the sync engine's loss hook: a running timer on a lost workspace (or one of its
// sub-workspaces) stops and keeps its time, their windows close through their own clean-up
// (torn-off windows and panels with them), the lists that show workspaces hear of it, and
// one alert says which workspaces went.
void connect_workspace_loss(commands::StateRegistry& states);

}  // namespace zv::app
