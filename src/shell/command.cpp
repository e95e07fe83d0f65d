#include "shell/command.h"

#include <cstdint>
#include <limits>
#include <sstream>

namespace brindlex {
namespace {

std::string format_float(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  std::string text = out.str();
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

template <typename T>
bool convert_unsigned(const Json& v, T& out, std::string& message, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) {
      message = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
      return false;
    }
    out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    message = "invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected " +
              std::string(name);
    return false;
  }
  message = invalid_type(v, name);
  return false;
}

bool convert(const Json& v, std::string& out, std::string& message) {
  if (!v.is_string()) return message = invalid_type(v, "a string"), false;
  out = v.get_ref<const std::string&>();
  return true;
}
bool convert(const Json& v, bool& out, std::string& message) {
  if (!v.is_boolean()) return message = invalid_type(v, "a boolean"), false;
  out = v.get<bool>();
  return true;
}
bool convert(const Json& v, std::uint16_t& out, std::string& message) {
  return convert_unsigned(v, out, message, "u16");
}
bool convert(const Json& v, std::uint32_t& out, std::string& message) {
  return convert_unsigned(v, out, message, "u32");
}
bool convert(const Json& v, std::uint64_t& out, std::string& message) {
  return convert_unsigned(v, out, message, "u64");
}
bool convert(const Json& v, std::int64_t& out, std::string& message) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      message = "invalid value: integer `" + std::to_string(n) + "`, expected i64";
      return false;
    }
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (v.is_number_integer()) return out = v.get<std::int64_t>(), true;
  message = invalid_type(v, "i64");
  return false;
}
bool convert(const Json& v, double& out, std::string& message) {
  if (!v.is_number()) return message = invalid_type(v, "f64"), false;
  out = v.get<double>();
  return true;
}
bool convert(const Json& v, Json& out, std::string&) {
  out = v;
  return true;
}

}  // namespace

CommandReply reply_of(const CommandOutcome& outcome) {
  return outcome.kind() == CommandOutcome::Kind::Success ? CommandReply::success(outcome.text())
                                                         : CommandReply::failure(outcome.text());
}

void send_outcome(const CommandOutcome& outcome, const ReplyFn& reply) {
  switch (outcome.kind()) {
    case CommandOutcome::Kind::Success:
      reply(CommandReply::success(outcome.text()));
      break;
    case CommandOutcome::Kind::Failure:
      reply(CommandReply::failure(outcome.text()));
      break;
    case CommandOutcome::Kind::Deferred:
      break;
  }
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + to_json_text(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

ArgReader::ArgReader(std::string_view command, const CommandRequest& request)
    : command_(command), request_(request) {}

void ArgReader::fail(std::string_view key, std::string_view message) {
  if (failed_) return;
  failed_ = true;
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: " + std::string(message);
}

const Json* ArgReader::member(std::string_view key) {
  if (request_.bytes_payload) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
    return nullptr;
  }
  if (!parsed_) {
    parsed_ = true;
    const std::string_view text = request_.payload;
    if (text.empty()) {
      payload_ = Json::object();
    } else {
      try {
        payload_ = Json::parse(text.begin(), text.end());
      } catch (const Json::exception& e) {
        fail(key, e.what());
        return nullptr;
      }
    }
  }
  if (!payload_.is_object()) return nullptr;
  const auto it = payload_.find(std::string(key));
  return it == payload_.end() ? nullptr : &*it;
}

template <typename T>
T ArgReader::required(std::string_view key) {
  T out{};
  if (failed_) return out;
  const Json* value = member(key);
  if (failed_) return out;
  if (!value) {
    fail(key, "command " + command_ + " missing required key " + std::string(key));
    return out;
  }
  std::string message;
  if (!convert(*value, out, message)) fail(key, message);
  return out;
}

template <typename T>
std::optional<T> ArgReader::optional(std::string_view key) {
  if (failed_) return std::nullopt;
  const Json* value = member(key);
  if (failed_ || !value || value->is_null()) return std::nullopt;
  T out{};
  std::string message;
  if (!convert(*value, out, message)) {
    fail(key, message);
    return std::nullopt;
  }
  return out;
}

#define BRINDLEX_ARG_TYPE(T)                           \
  template T ArgReader::required<T>(std::string_view); \
  template std::optional<T> ArgReader::optional<T>(std::string_view);
BRINDLEX_ARG_TYPE(std::string)
BRINDLEX_ARG_TYPE(bool)
BRINDLEX_ARG_TYPE(std::uint16_t)
BRINDLEX_ARG_TYPE(std::uint32_t)
BRINDLEX_ARG_TYPE(std::uint64_t)
BRINDLEX_ARG_TYPE(std::int64_t)
BRINDLEX_ARG_TYPE(double)
BRINDLEX_ARG_TYPE(Json)
#undef BRINDLEX_ARG_TYPE

}  // namespace brindlex
