#include "app/page_call.h"

#include "app/commands.h"

namespace brindlex {

void handle_page_call(CommandRequest request, const CommandEnv& env) {
  if (request.command.starts_with("plugin:")) {
    // No module is granted yet: the empty permission set refuses every plugin call.
    request.reply(CommandReply{false, "Command " + request.command + " not allowed by ACL"});
    return;
  }
  ReplyFn reply = request.reply;
  std::string name = request.command;
  if (!dispatch_command(std::move(request), env))
    reply(CommandReply{false, "Command " + name + " not found"});
}

}  // namespace brindlex
