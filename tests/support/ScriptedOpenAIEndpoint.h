#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/LoopbackHTTPServer.h"

namespace orvane::test {

// An OpenAI-compatible endpoint on the loopback server. Each
// POST /v1/chat/completions takes the next scripted answer: a complete reply
// (content and tool calls), an SSE stream of deltas ending with "[DONE]", or
// an error status, any of them held back for a set time. With the script empty it answers 500. Every request's body
// and Authorization header are kept for checks.
class ScriptedOpenAIEndpoint {
public:
  struct ToolCall {
    std::string name;
    std::string arguments;
  };
  struct Answer {
    int status = 200;
    // A complete reply: its content (absent writes null) and tool calls.
    std::optional<std::string> content;
    std::vector<ToolCall> toolCalls;
    // When set, the reply is an SSE stream of these deltas instead.
    std::optional<std::vector<std::string>> deltas;
    // Held back this long before it is sent (stop() releases it early).
    std::chrono::milliseconds holdFor{0};
  };
  struct Request {
    nlohmann::json body;
    std::string authorization;  // empty when absent
  };

  static Answer reply(std::optional<std::string> content, std::vector<ToolCall> toolCalls = {}) {
    Answer a;
    a.content = std::move(content);
    a.toolCalls = std::move(toolCalls);
    return a;
  }
  static Answer stream(std::vector<std::string> deltas) {
    Answer a;
    a.deltas = std::move(deltas);
    return a;
  }
  static Answer held(Answer answer, std::chrono::milliseconds holdFor) {
    answer.holdFor = holdFor;
    return answer;
  }
  static Answer error(int status) {
    Answer a;
    a.status = status;
    return a;
  }

  ScriptedOpenAIEndpoint();
  ~ScriptedOpenAIEndpoint();

  bool start() { return server_.start(); }
  // Releases held replies and stops the server.
  void stop() { server_.stop(); }
  // "http://127.0.0.1:<port>/v1", the base URL a client is given.
  std::string baseURL() const { return server_.baseURL() + "/v1"; }

  void script(Answer answer);
  std::vector<Request> requests() const;

private:
  LoopbackHTTPServer server_;
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<Request> requests_;
};

}  // namespace orvane::test
