#pragma once

#include "account/records.h"
#include "support/http_client.h"
#include "support/result.h"

// The signed-in account as the main screen shows it: who is signed in, the wallet, and the latest
// discounts of the service's routes to the three model vendors. Each call builds its own client
// and sends GET requests with the account's bearer credential.
namespace account {

// GET <API origin>/api/user/me, read from the top level of the reply.
support::Result<UserProfileResult> get_user_profile(const AuthenticatedRouterOptions& options, support::HttpLimits limits = {});

// GET <API base URL>/billing/me/balance, read from the reply's `data` object when it has one.
support::Result<WalletBalanceResult> get_wallet_balance(const AuthenticatedRouterOptions& options,
                                                        support::HttpLimits limits = {});

// One GET <API base URL>/billing/discounts per engine (anthropic, openai, google), one after
// another; the first failure ends the whole query.
support::Result<ModelDiscountsResult> get_model_discounts(const AuthenticatedRouterOptions& options,
                                                          support::HttpLimits limits = {});

}  // namespace account
