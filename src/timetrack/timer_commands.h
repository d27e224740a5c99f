// The timer's commands: start, pause, resume, status, today's total and notes; the moves
// between workspaces, categories, projects and admin time; the answers to the integrity and
// unattended-time questions; and the debug commands this build does not offer.
#pragma once
#include "commands/dispatcher.h"

namespace zv::timetrack {

void register_timer_commands(commands::Dispatcher& d);

}  // namespace zv::timetrack
