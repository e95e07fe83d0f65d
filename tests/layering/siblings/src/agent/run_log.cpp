// One service reaching into another beside it.
#include "workspace/terminal.h"
