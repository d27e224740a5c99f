# Files compiled alone in a batched build: each names something file-local (a helper in an
# unnamed namespace, a constant, an enum) the same as another file of its target does, or
# uses such a type in a class the batch would take for a header's. Renaming them would serve
# as well; compiling them alone changes nothing else.
set(ZV_UNITY_ALONE
  src/calendar/board_test.cpp
  src/calendar/commands.cpp
  src/calendar/handover_test.cpp
  src/calendar/input.cpp
  src/calendar/log_tags_test.cpp
  src/calendar/projects.cpp
  src/calendar/projects_test.cpp
  src/calendar/reminders.cpp
  src/calendar/reminders_test.cpp
  src/calendar/series.cpp
  src/extcal/event_body.cpp
  src/extcal/ms_pull.cpp
  src/extcal/outlook_recurrence.cpp
  src/extcal/push.cpp
  src/extcal/series.cpp
  src/extcal/writeback.cpp
  src/extensions/profile_steps.cpp
  src/files/folder_download.cpp
  src/files/local.cpp
  src/invoicing/accounting/lines.cpp
  src/messaging/mail_tray.cpp
  src/store/account_db.cpp
  src/store/home_search.cpp
  src/sync/apply.cpp
  src/sync/runs.cpp
  src/sync/transfer.cpp
  src/timetrack/audit_test.cpp
  src/timetrack/journal_crash_test.cpp
  src/timetrack/time_entries.cpp
  src/vault/legacy_import.cpp
  src/vault/roaming.cpp
  src/vault/roaming_round_test.cpp
  src/vault/split.cpp
  src/webviews/downloads.cpp
  src/webviews/nav_watch.cpp
  src/webviews/nav_watch_test.cpp
  src/webviews/navdiag.cpp
  src/webviews/zoom_command.cpp
  src/workspaces/profile_repair_test.cpp
  tests/fakes/google/events.cpp
  tests/fakes/microsoft/graph_events.cpp
  tests/fakes/microsoft/microsoft.cpp
  tests/fakes/providers/events.cpp
  tests/fakes/server/account/account.cpp
  tests/fakes/server/accounting/accounting.cpp
  tests/fakes/server/booking/booking.cpp
  tests/fakes/server/broker/broker.cpp
  tests/fakes/server/chat/chat.cpp
  tests/fakes/server/files/files.cpp
  tests/fakes/server/mail/mail.cpp
  tests/fakes/server/sync/sync.cpp
  tests/fakes/server/teams/availability.cpp
  tests/fakes/server/teams/invites.cpp
  tests/fakes/server/updates/updates.cpp
  tests/fakes/server/vault/vault.cpp
  tests/gtk/browsing_engine_test.cpp
  tests/gtk/focus_engine_test.cpp
  tests/gtk/tab_health_engine_test.cpp
  tests/harness/harness_server.cpp
)

# A file's property belongs to the folder whose CMakeLists made the target, which need not
# be the file's own (the provider fakes take files of their neighbours): it is set in every
# folder of the build.
set(zv_unity_dirs ${PROJECT_SOURCE_DIR})
set(zv_unity_todo ${PROJECT_SOURCE_DIR})
while(zv_unity_todo)
  list(POP_FRONT zv_unity_todo dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  list(APPEND zv_unity_dirs ${subdirs})
  list(APPEND zv_unity_todo ${subdirs})
endwhile()
foreach(file IN LISTS ZV_UNITY_ALONE)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
    message(FATAL_ERROR "cmake/unity_alone.cmake names ${file}, which does not exist")
  endif()
  foreach(dir IN LISTS zv_unity_dirs)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endforeach()
