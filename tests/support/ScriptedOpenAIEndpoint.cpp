/*
 * Serves chat completions from a queue of scripted answers and records what each request sent. The
 * handler takes one answer per request and turns it into an error, an event stream or a complete
 * reply, in that order of precedence. It runs on the server's threads while the test adds answers
 * and reads requests, so mutex_ guards both containers.
 */
#include "tests/support/ScriptedOpenAIEndpoint.h"

namespace orvane::test {

ScriptedOpenAIEndpoint::ScriptedOpenAIEndpoint() {
  server_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer = error(500);
    {
      std::lock_guard lock(mutex_);
      // With exceptions off, a malformed body is stored as a discarded JSON value instead of
      // throwing in the handler.
      requests_.push_back(Request{nlohmann::json::parse(req.body, nullptr, false),
                                  req.has_header("Authorization") ? req.get_header_value("Authorization") : ""});
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
    }
    // The lock is already released here, so a held answer does not block other requests or
    // script(). A true result means the server is stopping.
    if (answer.holdFor.count() > 0 && server_.waitForStop(answer.holdFor)) {
      res.status = 503;
      return;
    }
    res.status = answer.status;
    if (answer.status < 200 || answer.status > 299) {
      res.set_content(R"({"error":{"message":"scripted failure"}})", "application/json");
      return;
    }
    if (answer.deltas) {
      std::string body;
      for (const auto& delta : *answer.deltas) {
        const nlohmann::json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", delta}}}}}}};
        // The blank line ends an SSE event; two deltas give two such events before the final
        // marker.
        body += "data: " + chunk.dump() + "\n\n";
      }
      body += "data: [DONE]\n\n";
      res.set_content(body, "text/event-stream");
      return;
    }
    nlohmann::json message = {{"role", "assistant"}};
    message["content"] = answer.content ? nlohmann::json(*answer.content) : nlohmann::json(nullptr);
    if (!answer.toolCalls.empty()) {
      nlohmann::json calls = nlohmann::json::array();
      int n = 0;
      for (const auto& call : answer.toolCalls) {
        // Ids restart at call_0 in each reply.
        calls.push_back({{"id", "call_" + std::to_string(n++)},
                         {"type", "function"},
                         {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
      }
      message["tool_calls"] = calls;
    }
    const nlohmann::json body = {{"choices", {{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}}};
    res.set_content(body.dump(), "application/json");
  });
}

// Stopped explicitly because server_ is declared first and so destroyed last, after the mutex and
// containers its handler uses.
ScriptedOpenAIEndpoint::~ScriptedOpenAIEndpoint() { server_.stop(); }

void ScriptedOpenAIEndpoint::script(Answer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

std::vector<ScriptedOpenAIEndpoint::Request> ScriptedOpenAIEndpoint::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace orvane::test
