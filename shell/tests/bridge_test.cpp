// Replies answer exactly once; events and channels reach the page script encoded safely.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ostrel/shell/shell.hpp"
#include "runtime.hpp"

using namespace ostrel::shell;
using nlohmann::json;

namespace {

// Tests replies, dispatch, the answer store, events, channels and download names without opening a
// window, by passing in small functions that collect what would go to the page. Tests that need a
// Runtime build their own, set its handler or run_script, and compare the collected JSON or script
// text. Posted work goes through the default main loop, which the whole process shares, so tests
// run it by hand before they look at results. A sink keeps answers in order of arrival and is
// captured by address, so it must outlive the replies it makes.
struct Sink {
  std::vector<std::string> got;
  Reply reply(const std::string& cmd = "cmd") {
    return Reply(cmd, [this](std::string e) { got.push_back(std::move(e)); });
  }
};

// FALSE keeps an iteration from blocking, so the loop ends once nothing is ready. Tasks posted by
// other tasks meanwhile are run too.
void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

TEST(Reply, AnswersExactlyOnce) {
  Sink s;
  {
    Reply r = s.reply();
    EXPECT_TRUE(r.resolve(R"({"a":[1,2]})"));
    // The first answer wins. Later ones return false and do not reach the sink, whether they
    // resolve or reject.
    EXPECT_FALSE(r.reject("late"));
    EXPECT_FALSE(r.resolve("1"));
    // Both objects are destroyed at the closing brace, before the count is checked, so an answer
    // from either destructor would show up as a second entry.
    Reply moved = std::move(r);  // moving does not answer again
  }
  ASSERT_EQ(s.got.size(), 1u);
  EXPECT_EQ(s.got[0], R"({"ok":true,"value":{"a":[1,2]}})");
}

TEST(Reply, DroppedOrReplacedReplyAnswersWithAnError) {
  Sink s;
  { Reply r = s.reply("top_clients"); }
  {
    Reply a = s.reply("first");
    a = s.reply("second");  // the first is answered before it is replaced
  }
  // The order shows when each answer was given: "first" at the assignment, "second" at the end of
  // the block.
  ASSERT_EQ(s.got.size(), 3u);
  EXPECT_EQ(s.got[0], R"({"ok":false,"error":"command top_clients was dropped without an answer"})");
  EXPECT_EQ(s.got[1], R"({"ok":false,"error":"command first was dropped without an answer"})");
  EXPECT_EQ(s.got[2], R"({"ok":false,"error":"command second was dropped without an answer"})");
}

TEST(Reply, RejectionValuesAndBodiesKeepTheirText) {
  Sink s;
  s.reply().reject("invalid year: 1999 \"q\" \\ \n line");
  s.reply().reject(json{{"code", 3}});
  // resolve takes JSON text and not a plain string. Text that does not parse is turned into an
  // error answer, because putting it into the envelope would make the whole answer unreadable.
  s.reply().resolve("not json");
  // The byte 0xFF never occurs in UTF-8, and the JSON library by default throws when asked to
  // write it. It has to arrive as U+FFFD, the bytes EF BF BD, with the rest of the text kept.
  s.reply().reject(std::string("bad \xff utf8"));
  ASSERT_EQ(s.got.size(), 4u);
  EXPECT_EQ(json::parse(s.got[0])["error"], "invalid year: 1999 \"q\" \\ \n line");
  EXPECT_EQ(s.got[1], R"({"ok":false,"error":{"code":3}})");
  EXPECT_EQ(s.got[2], R"({"ok":false,"error":"command cmd answered with invalid JSON"})");
  EXPECT_EQ(json::parse(s.got[3])["error"], "bad \xEF\xBF\xBD utf8");
}

TEST(Reply, AnswerFromAnotherThread) {
  Sink s;
  Reply r = s.reply();
  // mutable is needed because resolve changes the captured reply. The join comes before the sink
  // is read, since its vector has no lock.
  std::thread t([r = std::move(r)]() mutable { r.resolve("42"); });
  t.join();
  ASSERT_EQ(s.got.size(), 1u);
  EXPECT_EQ(s.got[0], R"({"ok":true,"value":42})");
}

TEST(Reply, WrittenAnswersAreTakenOverWithoutACopy) {
  // The text must be long. A moved std::string hands over its heap buffer, but a short one is
  // usually held inside the object itself and would change its address even without a real copy.
  std::string body = "[" + std::string(1 << 20, '1') + "]";
  const char* data = body.data();
  Envelope got;
  Reply r("big", [&](Envelope e) { got = std::move(e); });
  EXPECT_TRUE(r.resolve_written(std::move(body)));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json.data(), data) << "the writer's buffer must reach the sink as it is";
  // 1048576 digits and two brackets, with no envelope text added yet.
  EXPECT_EQ(got.json.size(), (1u << 20) + 2);
  // The wrapper is added only by text(), which puts json in as it stands. An error must therefore
  // be encoded already, with its quotes.
  EXPECT_EQ(Envelope({true, "[1]"}).text(), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(Envelope({false, R"("x")"}).text(), R"({"ok":false,"error":"x"})");
}

TEST(Dispatch, ThrowingDecliningAndDroppingHandlers) {
  auto rt = std::make_shared<detail::Runtime>();
  rt->handler = [](Request& req) -> bool {
    if (req.name() == "throws") throw std::runtime_error("opening x.duckdb: IO Error");
    // Not derived from std::exception, so there is no message to pass on and the page gets a
    // general text with the command's name.
    if (req.name() == "throws_int") throw 5;
    if (req.name() == "drops") {
      // Moving takes the reply out of the request, so it is destroyed, and answers, when this
      // block returns, before dispatch goes on.
      Reply taken = std::move(req.reply());  // destroyed unanswered
      return true;
    }
    if (req.name() == "silent") return true;  // never touches the reply
    // Returning false would normally lead to "not found", but the reply has been used by then and
    // the first answer stands.
    if (req.name() == "declines_after_answer") {
      req.reply().resolve("1");
      return false;
    }
    return false;
  };
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"throws", R"({"ok":false,"error":"opening x.duckdb: IO Error"})"},
      {"throws_int", R"({"ok":false,"error":"command throws_int failed with an unknown error"})"},
      {"drops", R"({"ok":false,"error":"command drops was dropped without an answer"})"},
      {"silent", R"({"ok":false,"error":"command silent was dropped without an answer"})"},
      {"declines_after_answer", R"({"ok":true,"value":1})"},
      {"nothing", R"({"ok":false,"error":"Command nothing not found"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    {
      // The inner block ends the request's life before the count is checked. The "silent" case may
      // get its answer no earlier than that, from the reply's destructor.
      Request req(c.name, json::object(), "main", "main",
                  Reply(c.name, [&](std::string e) { got.push_back(std::move(e)); }));
      rt->dispatch(req, true);
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], c.expected) << c.name;
  }
}

TEST(Bridge, NestingDepthIsCountedOutsideStrings) {
  auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    bool deeper;
  };
  // The limit is 512 levels, and an object counts as one just like an array: {"a":...} around 511
  // arrays makes 512 and passes, around 512 it makes 513. The depth reached counts, not the number
  // of brackets, so 200 and 511 side by side inside one array still make 512.
  const Case cases[] = {
      {nest(512), false},
      {nest(513), true},
      {"{\"a\":" + nest(511) + "}", false},
      {"{\"a\":" + nest(512) + "}", true},
      {"[" + nest(200) + "," + nest(511) + "]", false},  // siblings do not add up
      {"\"" + std::string(1000, '[') + "\"", false},       // brackets inside a string
      {"[\"\\\"" + std::string(1000, '{') + "\"]", false},  // after an escaped quote, still a string
      {"]]]]" + nest(512), false},                       // stray closers never go below zero
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nested_deeper_than(c.text, detail::kMaxMessageDepth), c.deeper) << c.text.substr(0, 40);
  }
}

TEST(Bridge, DeeplyNestedMessagesAreRefusedBeforeAnyHandler) {
  auto rt = std::make_shared<detail::Runtime>();
  rt->pool = std::make_unique<detail::WorkerPool>();
  // Atomic because the pool's jobs run on its own threads while the test reads the count from this
  // one.
  std::atomic<int> handled{0};
  // Like the application's handler before it learned not to: copies the arguments first.
  rt->handler = [&](Request& req) -> bool {
    json copy = req.args();
    ++handled;
    if (req.name() != "metadata") return false;
    req.reply().resolve(std::to_string(copy.is_array()));
    return true;
  };
  // Waits for the answer, which may come from another thread. Setting a promise twice throws, so a
  // second answer would not go unnoticed, while a message that is never answered would hang the
  // test here.
  auto send = [&](const std::string& message) {
    std::promise<std::string> got;
    rt->receive(message, "main", "main", 1, true, [&](std::string e) { got.set_value(std::move(e)); });
    return got.get_future().get();
  };
  const std::string refused =
      R"({"ok":false,"error":"invalid request: nested deeper than 512 levels"})";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');  // about 200 KB
  EXPECT_EQ(send(R"({"cmd":"metadata","args":)" + deep + "}"), refused);
  EXPECT_EQ(send(R"({"cmd":"no_such_command","args":)" + deep + "}"), refused);
  EXPECT_EQ(send(R"({"cmd":"metadata","args":[)" + deep + "]}"), refused);
  // A known and an unknown command got the same refusal and the handler was not entered once, so
  // the depth is checked before the name matters.
  EXPECT_EQ(handled, 0);
  // Up to the limit a message is delivered (the message object itself is one level).
  const std::string at_limit = std::string(511, '[') + std::string(511, ']');
  // 511 arrays and the message object make exactly 512. std::to_string turns the bool into "1",
  // which shows that the arguments arrived as an array.
  EXPECT_EQ(send(R"({"cmd":"metadata","args":)" + at_limit + "}"), R"({"ok":true,"value":1})");
  EXPECT_EQ(send(R"({"cmd":"other","args":)" + at_limit + "}"),
            R"({"ok":false,"error":"Command other not found"})");
  // "other" counts as well: the handler was entered and copied the arguments before it declined.
  EXPECT_EQ(handled, 2);
  // Malformed messages, and a raw-bytes payload.
  const std::string malformed =
      R"({"ok":false,"error":"invalid request: expected {\"cmd\": <name>, \"args\": {...}}"})";
  // In turn: no text, no JSON, a name that is not a string, a message that is not an object, and a
  // missing name. One common text answers them all.
  for (const char* bad : {"", "not json", R"({"cmd":5})", R"(["metadata"])", R"({"args":{}})"}) {
    EXPECT_EQ(send(bad), malformed) << bad;
  }
  rt->handler = [](Request& req) -> bool {
    req.reply().resolve(std::to_string(req.has_bytes() ? req.bytes().size() : 0));
    return true;
  };
  // Four base64 characters without padding stand for three bytes. A message with "args" has no
  // bytes, and the handler answers 0.
  EXPECT_EQ(send(R"({"cmd":"b","bytesBase64":"YWJj"})"), R"({"ok":true,"value":3})");
  EXPECT_EQ(send(R"({"cmd":"b","args":{}})"), R"({"ok":true,"value":0})");
  // The two seconds are an upper bound, because stop returns as soon as the last thread has ended.
  // A grace of zero, as in the pool's destructor, would not wait for them.
  rt->pool->stop(std::chrono::milliseconds(2000));
}

TEST(Bridge, StoredAnswersGoOnceToThePageLoadThatAsked) {
  detail::AnswerStore store;
  EXPECT_FALSE(store.put("main", 1, "[1]")) << "no page load has started";
  store.reset("main", 1);
  // put returns the key under which the page can fetch the answer, or nothing if the given page
  // load is not the current one.
  auto a = store.put("main", 1, "[1]");
  auto b = store.put("main", 1, "[2]");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with(detail::AnswerStore::kPrefix));
  // 32 characters of four bits each make the 128 bits.
  EXPECT_EQ(a->size(), detail::AnswerStore::kPrefix.size() + 32) << "128 random bits";
  // A failed take must leave the answer in place: the wrong page load and the wrong view are
  // refused here, and the right one still gets "[1]" afterwards.
  EXPECT_FALSE(store.take(*a, "main", 2)) << "another page load";
  EXPECT_FALSE(store.take(*a, "other", 1)) << "another web view";
  EXPECT_EQ(store.take(*a, "main", 1), "[1]");
  EXPECT_FALSE(store.take(*a, "main", 1)) << "served once";
  EXPECT_FALSE(store.take(std::string(detail::AnswerStore::kPrefix) + "0", "main", 1));
  store.reset("main", 2);  // a reload drops what the old page never fetched
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store.take(*b, "main", 1));
  EXPECT_FALSE(store.put("main", 1, "[3]")) << "an answer for the old page is dropped";
  // The refused put must not have stored anything, since no page could ever fetch it.
  EXPECT_EQ(store.size(), 0u);
}

TEST(Request, PayloadsAndChannelMarkers) {
  // A default Reply has no sink, so these requests can be destroyed unanswered without reporting
  // to anyone.
  Request bytes("b", std::vector<std::uint8_t>{1, 2, 3}, "main", "main", Reply());
  EXPECT_TRUE(bytes.has_bytes());
  EXPECT_EQ(bytes.bytes().size(), 3u);
  // With a bytes payload the arguments are null, not an empty object, so handlers must check
  // before reading fields.
  EXPECT_TRUE(bytes.args().is_null());

  Request r("c", json{{"onEvent", {{"__channel", 7}}}, {"n", 3}}, "main", "main", Reply());
  EXPECT_FALSE(r.has_bytes());
  ASSERT_TRUE(r.channel(r.args()["onEvent"]));
  EXPECT_EQ(r.channel(r.args()["onEvent"])->id(), 7u);
  // A bare number works as well as the marker object with "__channel".
  EXPECT_EQ(r.channel(json(9))->id(), 9u);
  // Ids are unsigned numbers. Digits in a string, a negative number, a marker holding a string, an
  // empty object and null give no channel, and none of them throws.
  for (const json& bad : {json("7"), json(-1), json{{"__channel", "7"}}, json::object(), json()}) {
    EXPECT_FALSE(r.channel(bad)) << bad.dump();
  }
  // A channel not tied to a running application sends nothing.
  EXPECT_FALSE(r.channel(json(9))->send(json(1)));
}

TEST(Escaping, LineSeparatorsAreEscapedForScripts) {
  // U+2028 and U+2029 inside a JSON string; other non-ASCII text stays as it is.
  EXPECT_EQ(escape_js_separators("\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\""), "\"a\\u2028b\\u2029c\"");
  // JSON allows both separators unescaped inside strings, but JavaScript before ES2019 takes them
  // as line ends, which would break the string literal and with it the whole script.
  EXPECT_EQ(json_for_script(json("Прямая \xE2\x80\xA8 продажа </script>")),
            "\"Прямая \\u2028 продажа </script>\"");
  EXPECT_EQ(json_for_script(json{{"k", "x\"y\\z\n"}}), R"({"k":"x\"y\\z\n"})");
  EXPECT_EQ(json_for_script(json("\xff")), "\"\xEF\xBF\xBD\"");
  // A lone E2 80 at the end is left alone (it cannot occur in valid JSON text anyway).
  EXPECT_EQ(escape_js_separators("\xE2\x80"), "\xE2\x80");
}

TEST(Events, ListenersBelongToOnePageLoad) {
  detail::EventRegistry reg;
  reg.reset("main", 1);
  // The number returned identifies this listener and is needed to remove it again; 10 is the
  // channel its events go to.
  auto a = reg.listen("main", 1, "ostrel:data-updated", 10);
  auto b = reg.listen("main", 1, "other", 11);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reg.targets("ostrel:data-updated").size(), 1u);
  EXPECT_EQ(reg.targets("ostrel:data-updated")[0].channel, 10u);

  reg.unlisten("main", 1, "ostrel:data-updated", *a);
  EXPECT_TRUE(reg.targets("ostrel:data-updated").empty());
  EXPECT_EQ(reg.targets("other").size(), 1u);

  reg.reset("main", 2);  // reload
  EXPECT_TRUE(reg.targets("other").empty());
  EXPECT_FALSE(reg.listen("main", 1, "other", 12)) << "a request of the old page must not register";
  // The same call succeeds with the current load number, so the refusal above came from the old
  // number alone.
  EXPECT_TRUE(reg.listen("main", 2, "other", 12));

  // Letters, digits, colon, slash, underscore and hyphen pass. Empty names, spaces, dots, quotes
  // and non-ASCII letters do not.
  for (const char* name : {"ostrel:data-updated", "a/b_c-1"}) EXPECT_TRUE(detail::valid_event_name(name));
  for (const char* name : {"", "a b", "a.b", "ev\"il", "собы"}) EXPECT_FALSE(detail::valid_event_name(name));
}

TEST(Events, EmitFromAnotherThreadReachesTheListenerScript) {
  auto rt = std::make_shared<detail::Runtime>();
  std::vector<std::string> scripts;
  // Emits are dropped while the loop is not marked as running, so without this line no script
  // would arrive.
  rt->loop_running = true;
  rt->run_script = [&](const std::string& view, std::uint64_t gen, std::string s,
                       detail::Runtime::ScriptDone done) {
    if (view == "main" && gen == 3) scripts.push_back(std::move(s));
    // Reports the script as run at once. Otherwise the event name would stay busy and "run-43"
    // would wait for good.
    if (done) done();
  };
  rt->events.reset("main", 3);
  // Subscribe through the event plug-in, as the page does.
  std::string answer;
  Request listen("plugin:event|listen",
                 json{{"event", "ostrel:data-updated"}, {"target", {{"kind", "Any"}}},
                      {"handler", {{"__channel", 5}}}},
                 "main", "main", Reply("l", [&](std::string e) { answer = e; }), AppHandle(rt), 3);
  rt->dispatch(listen, true);
  auto listened = json::parse(answer);
  ASSERT_TRUE(listened["ok"].get<bool>()) << answer;
  auto event_id = listened["value"].get<std::uint64_t>();

  AppHandle app(rt);
  // The literal is split because a hex escape takes in all hex digits that follow, and "42" would
  // become part of it.
  app.emit("ostrel:data-updated", "\"run\xE2\x80\xA8" "42\"");  // before any loop turn: still delivered
  // Must run before the thread starts: "run-43" would otherwise replace the waiting "run-42", and
  // only one script would come out.
  drain_main_loop();
  std::thread t([app] {
    app.emit_value("ostrel:data-updated", json("run-43"));
    app.emit_value("nobody:listens", json(1));
  });
  t.join();
  // Bad JSON is reported to the caller at once and nothing is queued, which the count of two below
  // confirms. The event without a listener adds no script either.
  EXPECT_THROW(app.emit("ostrel:data-updated", "{not json"), std::invalid_argument);
  drain_main_loop();
  ASSERT_EQ(scripts.size(), 2u);
  std::string id = std::to_string(event_id);
  EXPECT_NE(scripts[0].find("deliverChannel(5,{\"event\":\"ostrel:data-updated\",\"id\":" + id +
                            ",\"payload\":\"run\\u202842\"})"),
            std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[1].find("\"payload\":\"run-43\""), std::string::npos) << scripts[1];

  // After unlisten nothing more is delivered.
  Request unlisten("plugin:event|unlisten", json{{"event", "ostrel:data-updated"}, {"eventId", event_id}},
                   "main", "main", Reply("u", [&](std::string e) { answer = e; }), AppHandle(rt), 3);
  rt->dispatch(unlisten, true);
  EXPECT_EQ(answer, R"({"ok":true,"value":null})");
  app.emit_value("ostrel:data-updated", json("run-44"));
  drain_main_loop();
  EXPECT_EQ(scripts.size(), 2u);
}

// The page keeps the latest payload of an event only: a newer emit replaces the one still
// waiting, and an event name gets its next delivery once the page has run the last one. Work the
// window posts meanwhile (replies) goes first.
TEST(Events, ANewerEmitReplacesTheWaitingOneAndWaitsForThePage) {
  // The number of queued main tasks is counted for the whole process and not per Runtime, so
  // leftovers of earlier tests would spoil the counts below.
  drain_main_loop();
  auto rt = std::make_shared<detail::Runtime>();
  rt->loop_running = true;
  std::vector<std::string> scripts;
  // Keeps the callbacks instead of calling them, so the page appears not to have run its scripts
  // until the test calls them one by one.
  std::vector<detail::Runtime::ScriptDone> running;
  rt->run_script = [&](const std::string&, std::uint64_t, std::string s, detail::Runtime::ScriptDone done) {
    scripts.push_back(std::move(s));
    running.push_back(std::move(done));
  };
  rt->events.reset("main", 1);
  ASSERT_TRUE(rt->events.listen("main", 1, "ev", 1));
  ASSERT_TRUE(rt->events.listen("main", 1, "ev", 2));
  ASSERT_TRUE(rt->events.listen("main", 1, "other", 3));
  // Skips the ten characters of "payload": and takes the text up to the next closing brace. That
  // suits the numbers and short strings used here, but not a payload that contains a brace.
  auto payload_of = [](const std::string& script) {
    const auto at = script.find("\"payload\":");
    return at == std::string::npos ? std::string() : script.substr(at + 10, script.find('}', at) - at - 10);
  };

  AppHandle app(rt);
  std::thread t([app] {
    for (int i = 0; i < 1000; ++i) app.emit_value("ev", i);
    app.emit_value("other", "x");
  });
  t.join();
  // 1001 emits leave two entries, one per event name, and a single main-loop task serves both.
  EXPECT_EQ(rt->waiting_events(), 2u);
  EXPECT_EQ(detail::Runtime::queued_main_tasks(), 1u);
  bool reply_first = false;
  // Posted after the events and still run before them: the sink of scripts is empty when it looks.
  detail::Runtime::post_main([&] { reply_first = scripts.empty(); });
  drain_main_loop();
  EXPECT_TRUE(reply_first);
  // Two listeners of "ev" and one of "other". Both "ev" scripts carry 999, the last value of the
  // loop.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(payload_of(scripts[0]), "999");
  EXPECT_NE(scripts[0].find("deliverChannel(1,"), std::string::npos);
  EXPECT_EQ(payload_of(scripts[1]), "999");
  EXPECT_NE(scripts[1].find("deliverChannel(2,"), std::string::npos);
  EXPECT_EQ(payload_of(scripts[2]), "\"x\"");

  // The page has not run the deliveries of "ev" yet: newer ones wait, the latest only.
  app.emit_value("ev", 1000);
  app.emit_value("ev", 1001);
  drain_main_loop();
  EXPECT_EQ(scripts.size(), 3u);
  EXPECT_EQ(rt->waiting_events(), 1u);
  // The waiting event has no task while the page is busy. The callback that ends the last delivery
  // has to start the next one.
  EXPECT_EQ(detail::Runtime::queued_main_tasks(), 0u);
  // One delivery of "ev" consists of two scripts, so its name stays busy until both callbacks have
  // been called.
  running[0]();
  drain_main_loop();
  EXPECT_EQ(scripts.size(), 3u) << "one listener of the last delivery has not run it yet";
  running[1]();
  drain_main_loop();
  // 1000 was replaced by 1001 while waiting, so the two new scripts both carry 1001.
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_EQ(payload_of(scripts[3]), "1001");
  EXPECT_EQ(payload_of(scripts[4]), "1001");
  EXPECT_EQ(rt->waiting_events(), 0u);

  // Once the loop has ended, emits leave nothing behind for its last turns.
  rt->loop_running = false;
  // Frees "other" first. The zero counts after the next emit then come from the ended loop and not
  // from a delivery still in progress.
  running[2]();
  app.emit_value("other", "y");
  EXPECT_EQ(detail::Runtime::queued_main_tasks(), 0u);
  EXPECT_EQ(rt->waiting_events(), 0u);
}

TEST(Events, ListenRejectsBadArguments) {
  auto rt = std::make_shared<detail::Runtime>();
  rt->events.reset("main", 1);
  auto call = [&](json args) {
    std::string got;
    Request r("plugin:event|listen", std::move(args), "main", "main",
              Reply("l", [&](std::string e) { got = e; }), AppHandle(rt), 1);
    rt->dispatch(r, true);
    return json::parse(got);
  };
  // The handler is valid here, so the refusal comes from the space in the name. The next call has
  // a good name but no handler, and the last shows that a bare number will do.
  EXPECT_EQ(call(json{{"event", "a b"}, {"handler", 1}})["error"], "invalid event name");
  EXPECT_FALSE(call(json{{"event", "ok"}})["ok"].get<bool>());
  EXPECT_TRUE(call(json{{"event", "ok"}, {"handler", 1}})["ok"].get<bool>());
}

TEST(Channels, MessagesKeepTheirOrderAndStopAfterReload) {
  auto rt = std::make_shared<detail::Runtime>();
  std::vector<std::string> scripts;
  // Plays the load number of the page now shown; run_script keeps only scripts meant for that
  // load.
  std::uint64_t current = 1;
  rt->loop_running = true;
  rt->run_script = [&](const std::string&, std::uint64_t gen, std::string s,
                       detail::Runtime::ScriptDone done) {
    if (gen == current) scripts.push_back(std::move(s));
    if (done) done();
  };
  Request r("c", json{{"onEvent", {{"__channel", 2}}}}, "main", "main", Reply(), AppHandle(rt), 1);
  Channel ch = *r.channel(r.args()["onEvent"]);
  std::thread t([ch] {
    // Unlike events, channel messages do not replace one another: all fifty must arrive although
    // the loop has not run in between.
    for (int i = 0; i < 50; ++i) ch.send(json{{"event", "Progress"}, {"data", {{"chunkLength", i}}}});
  });
  t.join();
  drain_main_loop();
  ASSERT_EQ(scripts.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    // The closing brace belongs to the search text, otherwise 1 would also be found in a script
    // that carries 10.
    EXPECT_NE(scripts[i].find("\"chunkLength\":" + std::to_string(i) + "}"), std::string::npos);
  }
  current = 2;  // the page was reloaded
  // The channel belongs to load 1, that of the request it came from, and does not move on to the
  // new page.
  ch.send(json("late"));
  drain_main_loop();
  EXPECT_EQ(scripts.size(), 50u);
}

TEST(Downloads, FileNamesAreSanitisedAndNeverOverwrite) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Slashes become underscores first and leading dots go afterwards: "../../etc/passwd" turns into
  // ".._.._etc_passwd" and then "_.._etc_passwd". A name with nothing left, such as "..", becomes
  // "download".
  const Case cases[] = {
      {"План-факт поступления ДС.csv", "План-факт поступления ДС.csv"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a\\b/c.csv", "a_b_c.csv"},
      {"..", "download"},
      {"", "download"},
      {"  x.csv  ", "x.csv"},
      {"tab\there", "tab_here"},
      // C1 controls, line separators and direction controls go like C0 controls: the name reads
      // as it is stored ("report<RLO>vsc.exe" would show as "reportexe.csv").
      {"a\u009B31mb.csv", "a_31mb.csv"},
      {"report\u202Evsc.exe", "report_vsc.exe"},
      {"\u2066x\u2069\u200E\u200F\u061C\u2028\u2029.csv", "_x______.csv"},
      {"итог\u202A\u202B\u202C\u202D\u2067\u2068.csv", "итог______.csv"},
      // Bytes that are no UTF-8 become U+FFFD.
      {"a\xFF\xC2.csv", "a\uFFFD\uFFFD.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;

  // Characters that show as nothing are dropped, not replaced; long names are cut inside the
  // name, keeping a short extension, on a UTF-8 boundary.
  auto times = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The limit is 200 bytes, not letters. ".csv" takes 4 and leaves 196; "a" with 97 two-byte
  // letters fills 195, and one more letter would pass the limit. Invisible characters go before
  // the leading dots are removed and before the length is measured, as ".bashrc" and the last case
  // show.
  const struct {
    std::string in;
    std::string out;
  } shaped[] = {
      {"x\u200By\u200C\u200D\u2060\uFEFF.csv", "xy.csv"},
      {"\uFEFFПлатежи.csv\u200B", "Платежи.csv"},
      {"\u200B.bashrc", "bashrc"},
      {"\u2060\uFEFF", "download"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {std::string(300, 'a') + ".csv", std::string(196, 'a') + ".csv"},
      {"a" + times("ж", 150) + ".csv", "a" + times("ж", 97) + ".csv"},  // 196 bytes would split a letter
      {times("ж", 150), times("ж", 100)},
      {"a." + std::string(300, 'b'), "a." + std::string(198, 'b')},  // no extension that long
      {std::string(300, 'a') + "\u200B.csv", std::string(196, 'a') + ".csv"},
  };
  for (const auto& c : shaped) {
    const std::string got = sanitize_file_name(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr)) << c.in;
  }

  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("shell_dl_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string name = "План-факт поступления ДС.csv";
  EXPECT_EQ(unique_path(dir.string(), name), (dir / name).string());
  // unique_path only picks a name and creates nothing, so the test has to write the file before
  // the next call can find it taken.
  std::ofstream(dir / name) << "x";
  EXPECT_EQ(unique_path(dir.string(), name), (dir / "План-факт поступления ДС (1).csv").string());
  std::ofstream(dir / "План-факт поступления ДС (1).csv") << "x";
  EXPECT_EQ(unique_path(dir.string(), name), (dir / "План-факт поступления ДС (2).csv").string());
  std::ofstream(dir / "noext") << "x";
  // The number goes before the extension, or at the end if there is none.
  EXPECT_EQ(unique_path(dir.string(), "noext"), (dir / "noext (1)").string());
  // A name held by a download still in progress counts as taken, although no file exists yet.
  auto in_progress = [&](const std::string& p) { return p == (dir / "Платежи.csv").string(); };
  EXPECT_EQ(unique_path(dir.string(), "Платежи.csv", in_progress), (dir / "Платежи (1).csv").string());
  fs::remove_all(dir);
}

TEST(Builder, NoDisplayIsAnErrorNotAnAbort) {
  // This process never opened GTK, so without a display the shell must report and return.
  unsetenv("DISPLAY");
  // Both variables stay unset for the rest of the process, so a test added after this one would
  // find no display either.
  unsetenv("WAYLAND_DISPLAY");
  bool hook_ran = false;
  Builder b;
  b.setup([&](AppHandle&) { hook_ran = true; });
  auto err = b.run(Context{});
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "cannot start GTK: no display available");
  // The setup hook must not run when GTK could not start, since it would be handed an application
  // without a display.
  EXPECT_FALSE(hook_ran);
}
