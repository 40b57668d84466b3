#pragma once

#include "shell/router.h"

namespace shell {

// Profile, wallet, discounts, telemetry and site pages.
Answer open_site_page(const Call& call);
Answer get_user_profile(const Call& call);
Answer get_wallet_balance(const Call& call);
Answer get_model_discounts(const Call& call);
Answer track_telemetry_event(const Call& call);

}  // namespace shell
