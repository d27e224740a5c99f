// The chat tests' world: the account world over the in-process stand-in, with the chat
// commands registered and a team W of the signed-in user ("me"), ben and cat.
#pragma once
#include "messaging/chat_poll.h"
#include "messaging/chat_store.h"
#include "messaging/messaging.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "sync/account_test_support.h"

namespace zv::messaging::testing {

class ChatWorld : public sync::testing::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    register_messaging_module(*dispatcher, app->states());
    notifier = std::make_shared<platform::HeadlessNotifier>();
    app->states().manage<platform::Notifier>(notifier);
    notices::clear_held_alerts();
    notices::focus_block_active() = false;
    set_active_chat_conversation(std::nullopt);
  }
  void TearDown() override {
    notices::focus_block_active() = false;
    notices::clear_held_alerts();
    set_active_chat_conversation(std::nullopt);
    SyncWorld::TearDown();
  }
  // Signs in as me@chat.test, a member of W with ben and cat.
  void with_team(const std::string& ws = "W") {
    me = sign_in_as("me@chat.test");
    auto team = control("POST", "/control/teams",
                        {{"workspaceId", ws},
                         {"owner", me},
                         {"members",
                          {{{"email", "ben@chat.test"}, {"name", "Ben"}}, {{"email", "cat@chat.test"}, {"name", ""}}}}});
    ben = team["accounts"]["ben@chat.test"];
    cat = team["accounts"]["cat@chat.test"];
  }
  // A message of another member, through the control face; the conversation's id.
  std::string post_as(const std::string& account, Json target, const std::string& body) {
    target["accountId"] = account;
    target["body"] = body;
    return control("POST", "/control/chat/messages", target)["conversationId"];
  }
  std::vector<std::string> chat_routes() {
    std::vector<std::string> out;
    for (const auto& r : requests())
      if (r["route"].get<std::string>().find("/v1/chat") != std::string::npos) out.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
    return out;
  }
  std::int64_t outbox_count() { return number("SELECT COUNT(*) FROM chat_outbox"); }

  std::shared_ptr<platform::HeadlessNotifier> notifier;
  std::string me, ben, cat;
};

}  // namespace zv::messaging::testing
