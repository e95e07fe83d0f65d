// A service calling the toolkit directly.
#include <glib.h>
