// The commands of projects, boards, activity logs, tags and the day planner, registered once.
#pragma once
#include "commands/dispatcher.h"

namespace zv::calendar {

void register_planning_commands(commands::Dispatcher& d);

}  // namespace zv::calendar
