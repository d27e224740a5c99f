// The calendar tests' world: an account database in a temp folder with the whole schema
// (the change journal's triggers included), a zone pinned through TZ, and helpers to write
// and read rows.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "calendar/schema.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/session.h"

namespace zv::calendar::testing {

inline store::DbKey test_key() { return store::DbKey::from_hex(std::string(64, 'c')).value(); }

inline void register_all_schema_steps() {
  store::register_workspace_schema_steps();
  store::register_settings_schema_steps();
  sync::register_sync_schema_steps();
  register_calendar_schema_step();
}

using zv::testing::ZoneScope;

class CalendarDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all_schema_steps();
    auto opened = store::open_account_db(dir.path, "acc", test_key());
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
  }
  void sql(std::string_view text) { ASSERT_TRUE(db.exec(text)) << text << ": " << db.error_text(); }
  std::int64_t number(std::string_view q) { return db.query_value<std::int64_t>(q).value().value_or(-1); }
  std::string text(std::string_view q) { return db.query_value<std::string>(q).value().value_or("<null>"); }

  zv::testing::TempDir dir{"zv-calendar"};
  store::Db db;
};

}  // namespace zv::calendar::testing
