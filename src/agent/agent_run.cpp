#include "agent/agent_run.h"

#include <exception>

#include "agent/agent_events.h"
#include "agent/sse.h"
#include "base/text.h"

namespace brindlex {
namespace {

void emit_quietly(AppHandle& app, std::string_view name, std::string payload) {
  // A window that cannot take an event must not end the run.
  try {
    app.emit(name, std::move(payload));
  } catch (const std::exception&) {
  }
}

bool names_content_type(std::string_view name) { return ascii_lower_equals(name, "content-type"); }

class AgentRun : public std::enable_shared_from_this<AgentRun> {
 public:
  explicit AgentRun(AgentRunParams params) : params_(std::move(params)) {}

  void start();

  // POST.
  bool on_post_response(int status);
  bool on_post_body(std::string_view bytes);
  void on_post_done(const Status& result);
  // Event stream.
  bool on_stream_response();
  bool on_stream_body(std::string_view bytes);
  bool hold_stream();
  void on_stream_done(const Status& result);
  // A store in the abort channel, or its closing (loop thread).
  void on_abort_signal();

 private:
  enum class Phase { Posting, Connecting, Streaming, Ended };

  void open_stream();
  // True when the abort ended the run.
  bool look_at_abort();
  // Errors raised before the server has named the run carry only the chat id.
  enum class RunId { Unknown, Known };
  void emit_error(std::string error, RunId run_id);
  void end() {
    phase_ = Phase::Ended;
    params_.abort.reset();
    params_.guard.release_inflight_key();
  }

  AgentRunParams params_;
  Phase phase_ = Phase::Posting;
  bool post_answered_ = false;
  std::string reply_;
  bool reply_unreadable_ = false;
  std::string run_id_;
  HttpTransferId stream_ = 0;
  bool watching_abort_ = true;
  SseParser parser_;
  RunAccumulator accumulator_;
};

// Forwards one transfer's reports to its run; the run lives as long as its current transfer.
template <bool kStream>
class RunHandler final : public HttpHandler {
 public:
  explicit RunHandler(std::shared_ptr<AgentRun> run) : run_(std::move(run)) {}
  bool on_response(int status) override {
    return kStream ? run_->on_stream_response() : run_->on_post_response(status);
  }
  bool on_body(std::string_view bytes) override {
    return kStream ? run_->on_stream_body(bytes) : run_->on_post_body(bytes);
  }
  bool hold_body() override { return kStream && run_->hold_stream(); }
  void on_done(Status result) override {
    if (kStream)
      run_->on_stream_done(result);
    else
      run_->on_post_done(result);
  }

 private:
  std::shared_ptr<AgentRun> run_;
};

void AgentRun::start() {
  std::weak_ptr<AgentRun> weak = weak_from_this();
  std::weak_ptr<HttpClient> client = params_.client;
  params_.abort.set_wake([weak, client] {
    if (auto c = client.lock()) {
      c->post([weak] {
        if (auto run = weak.lock()) run->on_abort_signal();
      });
    }
  });

  Json body = params_.body.is_object() ? std::move(params_.body) : Json::object();
  if (!body.contains("chat_id")) body["chat_id"] = params_.chat_id;
  if (params_.access_token && !body.contains("brindlex_token"))
    body["brindlex_token"] = *params_.access_token;
  if (params_.sync_url && !body.contains("brindlex_base_url"))
    body["brindlex_base_url"] = *params_.sync_url;
  if (params_.session_id && !body.contains("session_id")) body["session_id"] = *params_.session_id;

  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = params_.url;
  bool has_content_type = false;
  for (auto& [name, value] : params_.headers) {
    has_content_type |= names_content_type(name);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  params_.headers.clear();
  if (!has_content_type) request.headers.emplace_back("Content-Type", "application/json");
  request.body = to_json_text(body);
  params_.client->start(std::move(request),
                        std::make_shared<RunHandler<false>>(shared_from_this()));
}

bool AgentRun::on_post_response(int status) {
  post_answered_ = true;
  if (status < 200 || status > 299) {
    emit_error("bxagent server returned status " + http_status_text(status), RunId::Unknown);
    end();
    return false;
  }
  return true;
}

bool AgentRun::on_post_body(std::string_view bytes) {
  if (reply_.size() + bytes.size() > kMaxRunReplyBytes) {
    reply_unreadable_ = true;
    reply_.clear();
    open_stream();
    return false;
  }
  reply_.append(bytes);
  return true;
}

void AgentRun::on_post_done(const Status& result) {
  if (!post_answered_) {
    emit_error("Failed to initiate run: " + result.error(), RunId::Unknown);
    end();
    return;
  }
  // A body cut short counts as no body at all.
  if (!result) reply_unreadable_ = true;
  open_stream();
}

void AgentRun::open_stream() {
  Json reply;
  if (!reply_unreadable_ && !parse_json(reply_, reply)) reply = nullptr;
  reply_.clear();
  reply_.shrink_to_fit();
  const auto member = reply.is_object() ? reply.find("run_id") : reply.end();
  run_id_ = reply.is_object() && member != reply.end() && member->is_string()
                ? member->get<std::string>()
                : "run_default";
  phase_ = Phase::Connecting;
  HttpRequest request;
  request.method = HttpRequest::Method::Get;
  request.url = agent_events_url(params_.url, run_id_);
  stream_ = params_.client->start(std::move(request),
                                  std::make_shared<RunHandler<true>>(shared_from_this()));
}

bool AgentRun::on_stream_response() {
  phase_ = Phase::Streaming;
  return !look_at_abort();
}

bool AgentRun::on_stream_body(std::string_view bytes) {
  if (phase_ != Phase::Streaming) return false;
  bool finished = false;
  const Status fed = parser_.feed(bytes, [&](SseEvent& event) {
    if (finished) return;
    if (event.data == "[DONE]") {
      finished = true;
      return;
    }
    MappedAgentEvent mapped =
        map_agent_event_data(accumulator_, params_.chat_id, run_id_, event.data);
    for (PageEvent& page : mapped.events)
      emit_quietly(*params_.app, page.name, std::move(page.payload));
    if (mapped.error) {
      emit_error(std::move(*mapped.error), RunId::Known);
      finished = true;
    }
  });
  if (!fed && !finished) {
    // The stream is cut here: without this the page would wait for a run that has ended.
    emit_error("Failed to read events stream: " + fed.error(), RunId::Known);
  }
  if (finished || !fed) {
    end();
    return false;
  }
  return true;
}

// A stream faster than the pages take its events waits, unread, in the connection; the
// server is held as a terminal's program is.
bool AgentRun::hold_stream() {
  if (phase_ != Phase::Streaming) return false;
  std::weak_ptr<HttpClient> client = params_.client;
  const HttpTransferId id = stream_;
  return !params_.app->ready_or_notify([client, id] {
    if (auto c = client.lock()) c->resume(id);
  });
}

void AgentRun::on_stream_done(const Status& result) {
  if (phase_ == Phase::Connecting && !result) {
    emit_error("Failed to connect to events stream: " + result.error(), RunId::Known);
  }
  end();
}

void AgentRun::on_abort_signal() {
  // An abort before the stream opens is looked at when it does.
  if (phase_ != Phase::Streaming) return;
  if (look_at_abort()) params_.client->cancel(stream_);
}

bool AgentRun::look_at_abort() {
  if (!watching_abort_) return false;
  if (params_.abort.has_changed()) {
    if (!params_.abort.borrow_and_update()) return false;
    emit_error("Run aborted by user", RunId::Known);
    end();
    return true;
  }
  if (params_.abort.is_closed()) {
    // The chat's next run, or an abort of it, took the sender: this run can no longer be
    // aborted and never hears from the channel again.
    watching_abort_ = false;
    params_.abort.reset();
  }
  return false;
}

void AgentRun::emit_error(std::string error, RunId run_id) {
  Json payload = Json::object();
  payload["chat_id"] = params_.chat_id;
  payload["error"] = std::move(error);
  if (run_id == RunId::Known) payload["run_id"] = run_id_;
  emit_quietly(*params_.app, "bxagent-run-error", to_json_text(payload));
}

}  // namespace

void run_agent_stream(AgentRunParams params) {
  auto run = std::make_shared<AgentRun>(std::move(params));
  run->start();
}

std::string agent_events_url(std::string_view url, std::string_view run_id) {
  std::string_view base = url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  constexpr std::string_view kRuns = "/runs";
  while (base.size() >= kRuns.size() && base.substr(base.size() - kRuns.size()) == kRuns)
    base.remove_suffix(kRuns.size());
  std::string out(base);
  out += "/runs/";
  out += run_id;
  out += "/events";
  return out;
}

}  // namespace brindlex
