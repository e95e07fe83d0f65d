#pragma once

// The base layer reaching up to the application.
#include "app/run_app.h"
