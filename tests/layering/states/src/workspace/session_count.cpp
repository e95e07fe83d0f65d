// A service that reaches into the application's aggregate of states for its own part.
#include "app/managed_states.h"
