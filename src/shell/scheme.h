#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

// Serves the embedded front end on the application's own scheme, each answer under `csp`.
void register_app_scheme(WebKitWebContext* context, std::string csp);

}  // namespace shell
