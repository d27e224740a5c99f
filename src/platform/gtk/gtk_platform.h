// Factories of the real desktop implementations. Only the program's entry and the GTK
// tests include this; module code takes the interfaces.
#pragma once
#include <memory>
#include <string>

#include "platform/input.h"
#include "platform/notify.h"
#include "platform/protect.h"
#include "platform/shell.h"
#include "platform/user_protector.h"

namespace zv::platform {

// Must be called on the thread that will run the main loop.
std::unique_ptr<Shell> make_gtk_shell();
std::unique_ptr<InputMonitor> make_x11_input_monitor(Shell& shell);
std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name);

}  // namespace zv::platform
