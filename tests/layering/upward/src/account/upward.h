#pragma once

#include "support/result.h"
#include "shell/router.h"
