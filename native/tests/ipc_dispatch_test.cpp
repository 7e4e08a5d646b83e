// Command requests past the scheme's checks, as the page can shape them: hostile bodies and
// failing commands get error replies, and the next request is still answered.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/app_context.h"
#include "lib/catalogue.h"
#include "lib/dispatch.h"
#include "shell/app_core.h"
#include "shell/reply.h"
#include "shell/scheme.h"

namespace {

using kq::shell::AppCore;
using kq::shell::GBytesPtr;
using kq::shell::Reply;

// Sends command requests into the routing code of an AppCore and checks the kind and text of the
// replies. The fixture builds a new core for each test, with the embedded catalogue and the
// dispatcher; a test may then put in a handler of its own. send() gives parse_and_route a reply
// callback and turns the GLib main loop until that callback has stored an Answer. Requests sent
// within one test share the core, so a listener registered by one still counts for the next.
struct Answer {
  Reply::Kind kind;
  std::string text;
};

class IpcDispatch : public testing::Test {
 protected:
  void SetUp() override {
    // Set for the length of one test; TearDown removes it, so later tests in this process do not
    // inherit it.
    setenv("KQ_TEST_COMMANDS", "1", 1);
    core_ = std::make_shared<AppCore>();
    core_->self = core_;
    core_->context = kq::build_app_context(kq::embedded_catalogue());
    core_->handler = kq::dispatch_command;
  }
  void TearDown() override { unsetenv("KQ_TEST_COMMANDS"); }

  // Sends one request and runs the main loop until it is answered.
  Answer send(const std::string& name, const std::string& body) {
    // Shared with the callback: a reply that comes after the timeout below still writes to live
    // memory, not to a stack frame that has gone.
    auto answer = std::make_shared<std::optional<Answer>>();
    auto pending = std::make_shared<kq::shell::detail::PendingReply>(
        [answer](std::shared_ptr<Reply> reply) { *answer = Answer{reply->kind, reply->text}; },
        [core = core_](std::function<void()> work) { core->main_queue.post(std::move(work)); });
    // g_bytes_new copies the body, so the request does not depend on the caller's string.
    kq::shell::parse_and_route(core_, name, true, GBytesPtr(g_bytes_new(body.data(), body.size())),
                               kq::shell::Resolver(std::move(pending)));
    // The clock counts microseconds, so this is 20 seconds ahead. The loop polls without blocking;
    // a blocking iteration could sleep past the deadline when no event comes.
    const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!answer->has_value() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
    // A lost reply becomes an ordinary mismatch in the calling test instead of a hang.
    if (!answer->has_value()) return Answer{Reply::Kind::refused, "no answer"};
    return **answer;
  }

  std::shared_ptr<AppCore> core_;
};

// nested(2) gives "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

constexpr const char* kTooDeep = "\"命令参数不是有效的 JSON：嵌套超过 512 层\"";

TEST_F(IpcDispatch, HostileBodiesAndFailingCommandsGetErrorReplies) {
  struct Case {
    const char* what;
    std::string name;
    std::string body;
    Reply::Kind kind;
    std::string text;  // the reply's JSON text, or its start when it ends with "…"
  };
  // The surrounding object counts as a level too: 511 arrays make 512 levels, which are read and
  // then refused by the command for their type, while 513 arrays make 514. test_echo answers with
  // the body's length in bytes, so the lone surrogate gives 1 + 3 + 1 = 5.
  const Case cases[] = {
      {"a million levels", "plugin:event|listen", "{\"event\":\"e\",\"handler\":" + nested(1000000) + "}",
       Reply::Kind::error, kTooDeep},
      {"a deep member", "plugin:event|listen", "{\"event\":\"e\",\"handler\":" + nested(513) + "}",
       Reply::Kind::error, kTooDeep},
      {"deep at the limit", "plugin:event|listen", "{\"event\":\"e\",\"handler\":" + nested(511) + "}",
       Reply::Kind::error, "\"invalid args for command `plugin:event|listen`: expected {event, handler}\""},
      {"brackets in strings do not count", "test_echo", "{\"body\":\"" + std::string(5000, '[') + "\"}",
       Reply::Kind::json, "5000"},
      {"a member of the wrong type", "plugin:event|unlisten", "{\"event\":\"e\",\"id\":\"1\"}", Reply::Kind::error,
       "\"invalid args for command `plugin:event|unlisten`: expected {event, id}\""},
      {"a test command's wrong type", "test_bytes", "{\"count\":\"x\"}", Reply::Kind::error,
       "\"invalid args `count` for command `test_bytes`: [json.exception.type_error.302] type must be number, but is "
       "string\""},
      {"a fraction for a count", "test_bytes", "{\"count\":1.5}", Reply::Kind::error,
       "\"invalid args `count` for command `test_bytes`: expected an integer, found a number with a fraction\""},
      {"not JSON", "test_echo", "{", Reply::Kind::error, "\"命令参数不是有效的 JSON：第 2 个字节处…"},
      {"a lone surrogate reads as U+FFFD", "test_echo", "{\"body\":\"a\\ud800b\"}", Reply::Kind::json, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = send(c.name, c.body);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.text.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8; without them the rest is the expected start.
      EXPECT_TRUE(answer.text.starts_with(c.text.substr(0, c.text.size() - 3))) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.text);
    }
  }
  EXPECT_EQ(send("plugin:event|listen", "{\"event\":\"import-books\",\"handler\":7}").text, "7") << "still answering";
}

TEST_F(IpcDispatch, AnExceptionInACommandBecomesItsErrorReply) {
  // Replaces the dispatcher for this test only. Returning false means the name is unknown, which
  // the caller turns into the "not found" reply.
  core_->handler = [](kq::shell::Invocation&& inv) -> bool {
    if (inv.name == "throws") throw std::runtime_error("boom");
    return false;
  };
  const Answer answer = send("throws", "{}");
  EXPECT_EQ(answer.kind, Reply::Kind::error);
  EXPECT_EQ(answer.text, "\"命令意外失败：boom\"");
  EXPECT_EQ(send("other", "{}").text, "\"Command other not found\"");
}

TEST_F(IpcDispatch, APageHoldsABoundedNumberOfListeners) {
  int refused = 0;
  for (int i = 0; i < 1100; ++i) {
    const Answer answer = send("plugin:event|listen", "{\"event\":\"e" + std::to_string(i) + "\",\"handler\":1}");
    if (answer.kind == Reply::Kind::error) {
      EXPECT_EQ(answer.text, "\"事件监听太多\"");
      ++refused;
    }
  }
  // Event names all differ, so each accepted call takes a place: 1024 fit and the last 76 are
  // refused.
  EXPECT_EQ(refused, 1100 - 1024);
  EXPECT_EQ(send("plugin:event|unlisten", "{\"event\":\"e0\",\"id\":1}").text, "null");
  EXPECT_EQ(send("plugin:event|listen", "{\"event\":\"again\",\"handler\":2}").text, "2") << "room again";
  // The table is full again here, yet the reply is about the name, so the length is checked before
  // the count.
  EXPECT_EQ(send("plugin:event|listen", "{\"event\":\"" + std::string(300, 'x') + "\",\"handler\":3}").text,
            "\"事件名太长\"");
}

}  // namespace
