#include "app/page_call.h"

#include "app/commands.h"
#include "base/json.h"
#include "plugins/plugins.h"

namespace brindlex {

void handle_page_call(CommandRequest request, const CommandEnv& env) {
  // Before anything reads the arguments: copying and writing them recurse once per level.
  if (!request.bytes_payload && json_nesting_exceeds(request.payload)) {
    request.reply(CommandReply::failure("invalid args for command `" + request.command +
                                        "`: " + json_too_deep_text()));
    return;
  }
  if (request.command.starts_with("plugin:")) {
    if (!env.plugins) {
      // Without a plugin layer the permission set is empty and refuses every plugin call.
      request.reply(CommandReply::failure("Command " + request.command + " not allowed by ACL"));
      return;
    }
    const PageOrigin origin = request.page_origin;
    handle_plugin_call(*env.plugins, std::move(request), origin, env);
    return;
  }
  ReplyFn reply = request.reply;
  std::string name = request.command;
  if (!dispatch_command(std::move(request), env))
    reply(CommandReply::failure("Command " + name + " not found"));
}

}  // namespace brindlex
