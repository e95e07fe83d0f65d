#include "plugins/plugin_module.h"

#include <vector>

namespace brindlex::plugin_modules {
namespace {

CommandOutcome image_resource(PluginCall& call, RgbaImage image) {
  auto held = call.state.images.hold(std::move(image));
  if (!held) return CommandOutcome::failure(held.error());
  auto resource = std::make_shared<PluginResource>();
  resource->image = std::move(held).value();
  return CommandOutcome::success(Json(call.state.add_resource(std::move(resource))));
}

// The bytes of an argument; fails the call on key when they are not bytes.
std::optional<std::vector<std::uint8_t>> bytes_arg(ArgReader& args, const char* key,
                                                   const Json& value) {
  auto bytes = bytes_from_json(value);
  if (!bytes) {
    args.fail(key, bytes.error());
    return std::nullopt;
  }
  return std::move(bytes).value();
}

CommandOutcome image_new(PluginCall& call, ArgReader& args) {
  const auto rgba = args.required<Json>("rgba");
  const auto width = args.required<std::uint32_t>("width");
  const auto height = args.required<std::uint32_t>("height");
  if (args.failed()) return args.outcome();
  auto bytes = bytes_arg(args, "rgba", rgba);
  if (!bytes) return args.outcome();
  auto image = image_from_rgba(std::move(bytes).value(), width, height);
  if (!image) return CommandOutcome::failure(image.error());
  return image_resource(call, std::move(image).value());
}

CommandOutcome image_from_bytes(PluginCall& call, ArgReader& args) {
  const auto encoded = args.required<Json>("bytes");
  if (args.failed()) return args.outcome();
  auto bytes = bytes_arg(args, "bytes", encoded);
  if (!bytes) return args.outcome();
  auto image = decode_image(*bytes);
  if (!image) return CommandOutcome::failure(image.error());
  return image_resource(call, std::move(image).value());
}

CommandOutcome image_from_path(PluginCall& call, ArgReader& args) {
  const auto path = args.required<std::string>("path");
  if (args.failed()) return args.outcome();
  auto image = read_image_file(path);
  if (!image) return CommandOutcome::failure(image.error());
  return image_resource(call, std::move(image).value());
}

Result<std::shared_ptr<const RgbaImage>> image_of(PluginCall& call, std::uint32_t rid) {
  auto resource = call.state.resource(rid);
  if (!resource || !resource->image)
    return fail("no image is known under id " + std::to_string(rid));
  return resource->image;
}

CommandOutcome image_rgba(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  auto image = image_of(call, rid);
  if (!image) return CommandOutcome::failure(image.error());
  // An array of byte values, written directly: the pixels of a large image are many.
  const auto& rgba = (*image)->rgba;
  std::string text;
  text.reserve(rgba.size() * 4 + 2);
  text += '[';
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(rgba[i]);
  }
  text += ']';
  return CommandOutcome::success_text(std::move(text));
}

CommandOutcome image_size(PluginCall& call, ArgReader& args) {
  const auto rid = args.required<std::uint32_t>("rid");
  if (args.failed()) return args.outcome();
  auto image = image_of(call, rid);
  if (!image) return CommandOutcome::failure(image.error());
  return CommandOutcome::success_text("{\"width\":" + std::to_string((*image)->width) +
                                      ",\"height\":" + std::to_string((*image)->height) + "}");
}

}  // namespace

void add_image_routes(PluginRoutes& routes) {
  routes.insert({
      {"image|from_bytes", {image_from_bytes}},
      {"image|from_path", {image_from_path}},
      {"image|new", {image_new}},
      {"image|rgba", {image_rgba}},
      {"image|size", {image_size}},
  });
}

}  // namespace brindlex::plugin_modules
