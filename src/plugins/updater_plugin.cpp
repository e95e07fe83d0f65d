#include "plugins/plugin_module.h"

#include <chrono>

namespace brindlex::plugin_modules {
namespace {

Result<UpdateCheckOptions> update_options(ArgReader& args) {
  const auto headers = args.optional<Json>("headers");
  const auto timeout = args.optional<std::uint64_t>("timeout");
  const auto target = args.optional<std::string>("target");
  const auto allow_downgrades = args.optional<bool>("allowDowngrades");
  UpdateCheckOptions options;
  if (args.failed()) return options;
  if (headers) {
    if (!headers->is_object()) return fail("headers is not an object");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return fail("the header " + name + " is not a text");
      const std::string text = value.get<std::string>();
      if (name.find_first_of("\r\n:") != std::string::npos ||
          text.find_first_of("\r\n") != std::string::npos)
        return fail("the header " + name + " is not a valid header");
      options.headers.emplace_back(name, text);
    }
  }
  if (timeout) options.timeout = std::chrono::milliseconds(*timeout);
  options.target = target;
  options.allow_downgrades = allow_downgrades.value_or(false);
  return options;
}

CommandOutcome updater_check(PluginCall& call, ArgReader& args) {
  auto options = update_options(args);
  if (args.failed()) return args.outcome();
  if (!options) return CommandOutcome::failure(options.error());
  auto found = call.state.updater.check(*options);
  if (!found) return CommandOutcome::failure(found.error());
  if (!*found) return CommandOutcome::null();
  const AvailableUpdate& update = **found;
  OrderedJson out;
  auto resource = std::make_shared<PluginResource>();
  resource->update = update;
  out["rid"] = call.state.add_resource(std::move(resource));
  out["currentVersion"] = update.current_version;
  out["version"] = update.version;
  out["date"] = update.date ? OrderedJson(*update.date) : OrderedJson(nullptr);
  out["body"] = update.body ? OrderedJson(*update.body) : OrderedJson(nullptr);
  out["rawJson"] = OrderedJson::parse(to_json_text(update.raw));
  return CommandOutcome::success(out);
}

Result<std::shared_ptr<PluginResource>> update_resource(PluginCall& call, std::uint32_t rid) {
  auto resource = call.state.resource(rid);
  if (!resource || !resource->update)
    return fail("no update is known under id " + std::to_string(rid));
  return resource;
}

Status download_into(PluginCall& call, PluginResource& resource,
                     const UpdateCheckOptions& options) {
  auto verified = call.state.updater.download(*resource.update, options);
  if (!verified) return fail(verified.error());
  resource.verified.emplace(std::move(verified).value());
  return Status::success();
}

// What follows a download that was verified: keep it for a later install, or install it now.
enum class AfterDownload { Keep, Install };

CommandOutcome download_update(PluginCall& call, ArgReader& args, AfterDownload after) {
  const auto rid = args.required<std::uint32_t>("rid");
  auto options = update_options(args);
  if (args.failed()) return args.outcome();
  if (!options) return CommandOutcome::failure(options.error());
  auto resource = update_resource(call, rid);
  if (!resource) return CommandOutcome::failure(resource.error());
  std::lock_guard lock((*resource)->mutex);
  if (Status done = download_into(call, **resource, *options); !done)
    return CommandOutcome::failure(done.error());
  if (after == AfterDownload::Keep) return CommandOutcome::null();
  if (Status installed = call.state.updater.install(*(*resource)->verified); !installed)
    return CommandOutcome::failure(installed.error());
  (*resource)->verified.reset();
  return CommandOutcome::null();
}

CommandOutcome updater_download(PluginCall& call, ArgReader& args) {
  return download_update(call, args, AfterDownload::Keep);
}

CommandOutcome updater_install(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  auto resource = update_resource(call, rid);
  if (!resource) return CommandOutcome::failure(resource.error());
  std::lock_guard lock((*resource)->mutex);
  if (!(*resource)->verified) return CommandOutcome::failure("the update has not been downloaded");
  if (Status installed = call.state.updater.install(*(*resource)->verified); !installed)
    return CommandOutcome::failure(installed.error());
  (*resource)->verified.reset();
  return CommandOutcome::null();
}

CommandOutcome updater_download_and_install(PluginCall& call, ArgReader& args) {
  return download_update(call, args, AfterDownload::Install);
}

}  // namespace

void add_updater_routes(PluginRoutes& routes) {
  routes.insert({
      {"updater|check", {updater_check}},
      {"updater|download", {updater_download}},
      {"updater|download_and_install", {updater_download_and_install}},
      {"updater|install", {updater_install}},
  });
}

}  // namespace brindlex::plugin_modules
