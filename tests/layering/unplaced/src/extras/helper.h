#pragma once

// A folder outside the layers.
#include "base/result.h"
