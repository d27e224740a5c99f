// The commands of the time screens: categories and their window, editing recorded time,
// the timesheet's rows, billing settings, the focus timer and saving the exports.
#pragma once
#include "commands/dispatcher.h"

namespace zv::timetrack {

void register_time_work_commands(commands::Dispatcher& d);

}  // namespace zv::timetrack
