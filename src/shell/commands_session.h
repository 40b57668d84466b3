#pragma once

#include "shell/router.h"

namespace shell {

// Sign-in and the saved login session.
Answer load_login_session(const Call& call);
Answer save_login_session(const Call& call);
Answer clear_login_session(const Call& call);
Answer send_verification_code(const Call& call);
Answer login_with_kavuro(const Call& call);
Answer login_with_verification_code(const Call& call);

}  // namespace shell
