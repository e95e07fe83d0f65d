#pragma once

#include <string>
#include <string_view>

namespace brindlex {

// A menu accelerator as the page and the application write it ("CmdOrCtrl+Alt+N", "Shift+F5",
// "Ctrl++") in the syntax of the GTK accelerator parser ("<Control><Alt>n"); empty when a
// modifier or the key is not known.
std::string accelerator_gtk_syntax(std::string_view accelerator);

}  // namespace brindlex
