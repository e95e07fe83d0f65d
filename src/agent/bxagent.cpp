#include "agent/bxagent.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "agent/agent_run.h"
#include "base/text.h"

namespace brindlex {
namespace {

constexpr auto kTotalTimeLimit = std::chrono::seconds(1800);
constexpr std::string_view kPayloadName = "struct BxagentRunRequestPayload";

std::shared_ptr<HttpClient> make_agent_client() {
  auto limited = make_curl_http_client(HttpClientOptions{kTotalTimeLimit});
  if (limited) return std::move(limited).value();
  auto plain = make_curl_http_client(HttpClientOptions{});
  if (plain) return std::move(plain).value();
  std::fprintf(stderr, "the agent client cannot be built: %s\n", plain.error().c_str());
  std::abort();
}

// The value of the payload's top-level "data" member (the last one, as the argument reader
// takes it), with the members of an object kept in document order and repeats kept, so
// that the fields can be checked the way a strict reader meets them.
struct CapturedData {
  enum class Kind { None, Object, Array, Other };
  Kind kind = Kind::None;
  std::vector<std::pair<std::string, Json>> members;  // Object
  std::vector<Json> elements;                         // Array
};

// Reads the payload text, filling data. The parser's own document keeps one value per key;
// data is taken from its events as they come, and each member of "data" is moved out of that
// document once it is complete. Depths: the top-level value is 0, its members 1, the members
// of "data" 2. False when the text is not one JSON value.
bool capture_data(std::string_view text, CapturedData& data) {
  std::string top_key;
  std::string member_key;
  bool in_data = false;
  auto push = [&](Json& value) {
    if (data.kind == CapturedData::Kind::Object)
      data.members.emplace_back(member_key, std::move(value));
    else
      data.elements.push_back(std::move(value));
  };
  const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::key:
        if (depth == 1) top_key = parsed.get<std::string>();
        if (depth == 2 && in_data) member_key = parsed.get<std::string>();
        break;
      case Event::value:
        if (depth == 1 && top_key == "data") data = CapturedData{CapturedData::Kind::Other, {}, {}};
        if (depth == 2 && in_data) push(parsed);
        break;
      case Event::object_start:
      case Event::array_start:
        if (depth == 1 && top_key == "data") {
          data = CapturedData{
              event == Event::object_start ? CapturedData::Kind::Object : CapturedData::Kind::Array,
              {},
              {}};
          in_data = true;
        }
        break;
      case Event::object_end:
      case Event::array_end:
        if (depth == 2 && in_data) push(parsed);
        if (depth == 1) in_data = false;
        break;
    }
    return true;
  };
  const Json document = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  return !document.is_discarded();
}

struct RunRequestPayload {
  std::string chat_id;
  std::optional<std::string> run_id;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Json body;
  std::optional<std::string> actual_session_id;
  std::optional<std::string> access_token;
  std::optional<std::string> sync_url;
};

// The nine fields in their order; index is the field's place in the array form.
constexpr std::string_view kFields[] = {"chat_id",      "run_id",  "url",
                                        "headers",      "body",    "actualSessionId",
                                        "access_token", "syncUrl", "device_pid"};
constexpr std::size_t kFieldCount = std::size(kFields);

// Checks one field's value and stores it; the error text otherwise.
std::optional<std::string> take_field(std::size_t index, const Json& value,
                                      RunRequestPayload& out) {
  auto text = [&](std::string& target) -> std::optional<std::string> {
    if (!value.is_string()) return invalid_type(value, "a string");
    target = value.get<std::string>();
    return std::nullopt;
  };
  auto optional_text = [&](std::optional<std::string>& target) -> std::optional<std::string> {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return invalid_type(value, "a string");
    target = value.get<std::string>();
    return std::nullopt;
  };
  switch (index) {
    case 0:
      return text(out.chat_id);
    case 1:
      return optional_text(out.run_id);
    case 2:
      return text(out.url);
    case 3: {
      if (value.is_null()) return std::nullopt;
      if (!value.is_object()) return invalid_type(value, "a map");
      std::vector<std::pair<std::string, std::string>> headers;
      for (const auto& [name, header] : value.items()) {
        if (!header.is_string()) return invalid_type(header, "a string");
        headers.emplace_back(name, header.get<std::string>());
      }
      out.headers = std::move(headers);
      return std::nullopt;
    }
    case 4:
      out.body = value;
      return std::nullopt;
    case 5:
      return optional_text(out.actual_session_id);
    case 6:
      return optional_text(out.access_token);
    case 7:
      return optional_text(out.sync_url);
    default: {
      // The device process id is checked and then has no use.
      if (value.is_null() || value.is_number_unsigned()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
          return "invalid value: integer `" + std::to_string(value.get<std::uint64_t>()) +
                 "`, expected u32";
        return std::nullopt;
      }
      if (value.is_number_integer())
        return "invalid value: integer `" + std::to_string(value.get<std::int64_t>()) +
               "`, expected u32";
      return invalid_type(value, "u32");
    }
  }
}

Result<RunRequestPayload> read_payload(std::string_view payload_text, const Json& data) {
  CapturedData captured;
  if (!capture_data(payload_text, captured)) return fail(invalid_type(data, kPayloadName));
  RunRequestPayload out;
  if (captured.kind == CapturedData::Kind::Object) {
    bool seen[kFieldCount] = {};
    for (const auto& [key, value] : captured.members) {
      std::size_t index = 0;
      while (index < kFieldCount && kFields[index] != key) ++index;
      if (index == kFieldCount) continue;  // not ours: ignored whatever it holds
      if (seen[index]) return fail("duplicate field `" + key + "`");
      seen[index] = true;
      if (auto error = take_field(index, value, out)) return fail(*error);
    }
    for (const std::size_t required : {0, 2, 4}) {
      if (!seen[required]) return fail("missing field `" + std::string(kFields[required]) + "`");
    }
    return out;
  }
  if (captured.kind == CapturedData::Kind::Array) {
    const std::size_t count = captured.elements.size();
    for (std::size_t i = 0; i < std::min(count, kFieldCount); ++i) {
      if (auto error = take_field(i, captured.elements[i], out)) return fail(*error);
    }
    if (count < kFieldCount)
      return fail("invalid length " + std::to_string(count) + ", expected " +
                  std::string(kPayloadName) + " with 9 elements");
    if (count > kFieldCount)
      return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
    return out;
  }
  return fail(invalid_type(data, kPayloadName));
}

}  // namespace

void InflightRunGuard::release_inflight_key() {
  if (!runs_) return;
  auto runs = std::move(runs_);
  if (key_.empty()) return;
  std::lock_guard lock(runs->mutex);
  runs->keys.erase(key_);
}

BxagentState::BxagentState() : BxagentState(make_agent_client()) {}

BxagentState::BxagentState(std::shared_ptr<HttpClient> http_client)
    : client(std::move(http_client)) {}

BxagentState::~BxagentState() {
  // Runs hold the client; stopping it first lets them and it go.
  if (client) client->shutdown();
}

CommandOutcome bxagent_run_request(BxagentState& state, CommandContext& ctx, ArgReader& args) {
  const Json data = args.required<Json>("data");
  if (args.failed()) return args.outcome();
  auto payload = read_payload(args.payload_text(), data);
  if (!payload) {
    args.fail("data", payload.error());
    return args.outcome();
  }

  std::string run_key;
  if (payload->run_id && !trim_unicode(*payload->run_id).empty()) {
    run_key = payload->chat_id + ":" + *payload->run_id;
    std::lock_guard lock(state.inflight_runs->mutex);
    if (!state.inflight_runs->keys.insert(run_key).second) return CommandOutcome::null();
  }

  auto [sender, receiver] = make_watch_channel(false);
  WatchSender<bool> replaced;
  {
    std::lock_guard lock(state.runs_mutex);
    WatchSender<bool>& slot = state.runs[payload->chat_id];
    replaced = std::move(slot);
    slot = std::move(sender);
  }
  // The older run is not told; its channel closes here, outside the lock.
  replaced = WatchSender<bool>();

  AgentRunParams params;
  params.app = ctx.app;
  params.guard = InflightRunGuard(std::move(run_key), state.inflight_runs);
  params.url = std::move(payload->url);
  params.chat_id = std::move(payload->chat_id);
  params.session_id = std::move(payload->actual_session_id);
  params.access_token = std::move(payload->access_token);
  params.sync_url = std::move(payload->sync_url);
  params.body = std::move(payload->body);
  params.headers = std::move(payload->headers);
  params.client = state.client;
  params.abort = std::move(receiver);
  run_agent_stream(std::move(params));
  return CommandOutcome::null();
}

CommandOutcome bxagent_abort_run(BxagentState& state, CommandContext&, ArgReader& args) {
  const std::string chat_id = args.required<std::string>("chatId");
  if (args.failed()) return args.outcome();
  WatchSender<bool> sender;
  {
    std::lock_guard lock(state.runs_mutex);
    const auto it = state.runs.find(chat_id);
    if (it == state.runs.end()) return CommandOutcome::success(Json(false));
    sender = std::move(it->second);
    state.runs.erase(it);
  }
  if (sender.has_receiver()) sender.send(true);
  return CommandOutcome::success(Json(true));
}

}  // namespace brindlex
